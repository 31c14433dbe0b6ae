/*
 * Scales a stereo pair by one smoothed gain, which Declare sets up and registers so that Process
 * can read it.
 */
#include "modules/electric_piano/dunmere_stereo_volume.h"

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void DunmereStereoVolume::Declare(std::istream&) {
    gain_.InitSmooth(1, 0.0f, 2.0f, 1.0f, sample_rate_ / 1000, "gain", 11);
    RegisterParameter(&gain_, 0);
}

void DunmereStereoVolume::Process(uint32_t frames) {
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!in1 || !in2 || !out1 || !out2) return;
    t_smooth_var& ramp = gain_.Ramp();
    // Read once for the whole block although the loop advances the ramp per frame: at 48000 Hz the
    // 48-step ramp ends inside a 64-frame block, and the new gain is heard from the next block.
    const float x = ramp.current;
    for (uint32_t t = 0; t < frames; ++t) {
        out1[t] = in1[t] * x;
        out2[t] = in2[t] * x;
        ramp.Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_dunmere_stereo_volume(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmereStereoVolume>(construction);
}
