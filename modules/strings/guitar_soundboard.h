#pragma once
// "guitar_soundboard" and "guitar_soundboard_mx1": the resonances of a guitar
// body around SoundboardFilter (dsp/soundboard_filter.h). Input 1 excites the
// plate and the body; inputs 2 to 8 are compensation signals subtracted from
// the output. Both types write their state under "guitar_soundboard".
//
// Messages 3, 4 and 5 (body decay, plate tone, plate decay) and 20 (decay
// offset) run opposite to the knobs: message 0 is the fastest decay. The
// standard type reports the last message values of 3, 4 and 5 as sent; mx1
// reports them from its parameters. Message 30 folds the offset into the
// two decays.
#include <cstdint>

struct t_module;

namespace qvn::strings {
class SoundboardFilter;

struct GuitarSoundboardType {
    static constexpr const char* kTypeKey = "guitar_soundboard";
    static constexpr int32_t kInputs = 8, kOutputs = 1;
};
struct GuitarSoundboardMx1Type {
    static constexpr const char* kTypeKey = "guitar_soundboard_mx1";
    static constexpr int32_t kInputs = 8, kOutputs = 1;
};

const SoundboardFilter& SoundboardFilterOf(t_module* m) noexcept;
// The decays the filters were last designed with (the offset applied).
float SoundboardBodyDecay(t_module* m) noexcept;
float SoundboardPlateDecay(t_module* m) noexcept;

}  // namespace qvn::strings

t_module* create_guitar_soundboard(const char* construction);
t_module* create_guitar_soundboard_mx1(const char* construction);
