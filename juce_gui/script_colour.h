#pragma once
// Colours that scripts pass as one number, 0xRRGGBBAA (red in the top byte,
// alpha in the lowest): the number is brought into [0, 2^32) (so -1 is opaque
// white), truncated, and turned into JUCE's colour. Not finite: transparent.
#include <lua.hpp>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>

namespace qvn {

inline juce::Colour ColourFromScriptNumber(lua_Number x) {
    if (!std::isfinite(x)) return juce::Colour(0u);
    constexpr double kRange = 4294967296.0;
    double wrapped = x - std::floor(x / kRange) * kRange;
    if (wrapped >= kRange) wrapped = 0;
    const auto v = static_cast<uint32_t>(wrapped);
    return juce::Colour(static_cast<juce::uint8>(v >> 24), static_cast<juce::uint8>(v >> 16),
                        static_cast<juce::uint8>(v >> 8), static_cast<juce::uint8>(v));
}

}  // namespace qvn
