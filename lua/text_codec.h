#pragma once
// UTF-8 decoding and encoding shared by the Lua support code. Malformed
// UTF-8 (stray continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, cut sequences) decodes to U+FFFD, one per offending sequence,
// as the platform converters do: text is replaced, never rejected.
#include <string>
#include <string_view>

namespace qvn::text {

std::u32string DecodeUtf8(std::string_view bytes);
std::string EncodeUtf8(std::u32string_view code_points);

// UTF-16 forms; an unpaired surrogate becomes U+FFFD.
std::u32string DecodeUtf16(std::u16string_view units);
std::u16string EncodeUtf16(std::u32string_view code_points);

}  // namespace qvn::text
