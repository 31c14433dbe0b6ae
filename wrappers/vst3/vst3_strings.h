#pragma once
// Text between the engine (UTF-8 bytes) and VST 3 (UTF-16 code units), into
// fixed-size fields. Malformed UTF-8 becomes U+FFFD; nothing throws.
#include <cstddef>
#include <string>

#include <pluginterfaces/base/ftypes.h>

namespace qvn {

// Writes at most capacity - 1 code units and a terminating zero.
void Utf8ToUtf16(const std::string& text, Steinberg::char16* out, size_t capacity);
// Reads at most maxUnits code units (fewer at a zero).
std::string Utf16ToUtf8(const Steinberg::char16* text, size_t maxUnits);
// A text a host hands over in a field of maxUnits code units: false, with
// nothing read past the field, when it has no end within it (refused, not
// cut into another text). A lone surrogate becomes U+FFFD.
bool ReadFieldText(const Steinberg::char16* text, size_t maxUnits, std::string& utf8);

}  // namespace qvn
