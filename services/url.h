// Endpoint addresses: the check an address passes before anything is posted
// to it (by libcurl's reading of it); base/url.h gives its form for messages
// (redactedUrl, which comes with this header).
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"
#include "platform/environment_fwd.h"

namespace xc {

// urlProblem checks that `url` is an absolute web address the bridge can
// post to: scheme http or https, a host, an optional port from 1 to 65535,
// no blank or control character. It gives an empty text when it is, else a
// short English phrase saying what is wrong ("libcurl.so.4 cannot be
// loaded: ..." when libcurl, which reads it, cannot be loaded). Thread-safe.
std::string urlProblem(std::string_view url);

// endpointUsable tells whether `url` passes urlProblem. When it does not,
// the message line says which endpoint (`what`, e.g. "consultation endpoint
// (XCRYPTO_CONSULTATION_URL)") is refused and why, and nothing may be sent.
bool endpointUsable(std::string_view url, std::string_view what);

// endpointUsableWith is endpointUsable saying so on the message line of
// `environment` rather than the default environment's.
bool endpointUsableWith(const platform::Environment& environment, std::string_view url, std::string_view what);

}  // namespace xc
