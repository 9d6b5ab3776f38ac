// Endpoint addresses: the check an address passes before anything is posted
// to it, and its form for messages.
#pragma once

#include <string>
#include <string_view>

namespace xc {

// urlProblem checks that `url` is an absolute web address the bridge can
// post to: scheme http or https, a host, an optional port from 1 to 65535,
// no blank or control character. It gives an empty text when it is, else a
// short English phrase saying what is wrong.
std::string urlProblem(std::string_view url);

// redactedUrl gives `url` with any user and password left out, for messages.
std::string redactedUrl(std::string_view url);

// endpointUsable tells whether `url` passes urlProblem. When it does not,
// the message line says which endpoint (`what`, e.g. "consultation endpoint
// (XCRYPTO_CONSULTATION_URL)") is refused and why, and nothing may be sent.
bool endpointUsable(std::string_view url, std::string_view what);

}  // namespace xc
