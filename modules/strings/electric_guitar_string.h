#pragma once
// "electric_guitar_string": the guitar string set up for an electric guitar
// (no body; open-string and fretted loss filters from a plain cutoff; the
// dispersion always follows the fret; a plectrum speed modulation). Inputs
// as "guitar_string"; outputs: 1 the waves leaving the bridge, 2 the waves
// arriving at it, each blended by `balance_s1_s2`.
#include <cstdint>

struct t_module;

namespace qvn::strings {
struct ElectricGuitarStringType {
    static constexpr const char* kTypeKey = "electric_guitar_string";
    static constexpr int32_t kInputs = 8, kOutputs = 2;
};
}  // namespace qvn::strings

t_module* create_electric_guitar_string(const char* construction);
