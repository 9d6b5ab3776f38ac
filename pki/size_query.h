// The toolkit's size-query convention as one call: a first call with no
// output gives the length needed, a second fills a text of that length.
#pragma once

namespace xc::pki {

// sizeQuery runs `call(output, length)` twice as the convention says. It gives
// the text the second call filled (cut to the length it reports), or an empty
// text when either call gives 0 or less. `size`, when given, receives the
// first call's result.
template <typename Text, typename Call>
Text sizeQuery(Call call, long* size = nullptr) {
  long n = call(nullptr, 0L);
  if (size != nullptr) *size = n;
  if (n <= 0) return {};
  Text out(static_cast<size_t>(n), '\0');
  long got = call(out.data(), n);
  if (got <= 0) return {};
  out.resize(static_cast<size_t>(got));
  return out;
}

}  // namespace xc::pki
