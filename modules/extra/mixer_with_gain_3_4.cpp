/*
 * Mixes three or four inputs to one output, each input scaled by the sum of a gain and its
 * modulation. Process picks one of two paths per block: with every ramp at rest the gains are
 * computed once and applied four frames at a time, otherwise they are recomputed for each frame.
 * Both paths take their gains from CurrentGain, so they follow the same clamping.
 */
#include "modules/extra/mixer_with_gain_3_4.h"

#include <algorithm>

#include "modular/dsp/simd.h"
#include "modular/wires.h"

namespace qvn::extra {

template <int N>
void ModulatedMixer<N>::Declare(std::istream&) {
    static const char* const kNames[] = {"Gain1", "Gain2", "Gain3", "Gain4"};
    const int32_t r10 = HundredthOfRate(this->sample_rate_);
    for (int i = 0; i < N; ++i) {
        gain_[i].InitSmooth(i + 1, 0.0f, kUnboundedParameter, 1.0f, r10, kNames[i]);
        this->RegisterParameter(&gain_[i], 0);
    }
}

template <int N>
float ModulatedMixer<N>::CurrentGain(int i) noexcept {
    ModulatableParameter<DirectSmoothParameter>& p = gain_[i];
    // The sum is clamped, not the two parts: a gain of 0.5 with modulation -0.8 gives 0, not an
    // inverted -0.3.
    return std::clamp(p.ramp.current + p.AutoModulator().ramp.current, p.min, p.max);
}

template <int N>
void ModulatedMixer<N>::Process(uint32_t frames) {
    const float* in[N];
    for (int i = 0; i < N; ++i) {
        in[i] = this->GetInput(i + 1);
        if (!in[i]) return;
    }
    float* out = this->GetOutput(1);
    if (!out) return;
    bool resting = true;
    // The companion ramps count too; a moving modulation over a resting gain would otherwise be
    // frozen for the block.
    for (int i = 0; i < N; ++i) resting = resting && AtRest(gain_[i].ramp) && AtRest(gain_[i].AutoModulator().ramp);
    float g[N];
    if (resting) {
        dsp::Float4 gv[N];
        for (int i = 0; i < N; ++i) {
            g[i] = CurrentGain(i);
            gv[i] = dsp::Splat4(g[i]);
        }
        uint32_t j = 0;
        // With 10 frames this loop covers 0 to 7 and the scalar loop below takes 8 and 9.
        for (; j + 4 <= frames; j += 4) {  // four frames at a time, each summed as below
            dsp::Float4 sum = {};
#pragma GCC unroll 4
            for (int i = 0; i < N; ++i) sum += dsp::Load4(in[i] + j) * gv[i];
            dsp::Store4(out + j, sum);
        }
        for (; j < frames; ++j) {
            float sum = 0.0f;
            for (int i = 0; i < N; ++i) sum += in[i][j] * g[i];
            out[j] = sum;
        }
        return;
    }
    for (uint32_t j = 0; j < frames; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < N; ++i) sum += in[i][j] * CurrentGain(i);
        out[j] = sum;
        // Ramps advance only after the whole frame is summed, so all inputs of a frame use gains
        // of the same step.
        for (int i = 0; i < N; ++i) {
            gain_[i].ramp.Advance();
            gain_[i].AutoModulator().ramp.Advance();
        }
    }
}

// The member bodies are in this source file, so each size in use has to be instantiated here;
// another N would fail to link.
template class ModulatedMixer<3>;
template class ModulatedMixer<4>;

}  // namespace qvn::extra

t_module* create_mixer_with_gain_3(const char* construction) {
    return create_standard_module<qvn::extra::MixerWithGain3>(construction);
}

t_module* create_mixer_with_gain_4(const char* construction) {
    return create_standard_module<qvn::extra::MixerWithGain4>(construction);
}
