#pragma once
// The band settings of the six-band equaliser as registered parameters (the
// channel strip's and the library's mono equaliser): two direct switches and
// sixteen modulatable controls whose auto-modulators shift frequencies and
// Qs in octaves and gains in decibels. Each type gives its own ids, names
// and ranges; both register them in this order. The two types are of two
// families (effects, effect_library), so the set lives here.
#include "modular/dsp/six_band_targets.h"
#include "modular/modulated_value.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn {

struct SixBandParameters {
    using LinearControl = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
    using ExponentialControl = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
    static constexpr int kCount = 18;

    DirectParameter lowpass_on;
    ExponentialControl lowpass_freq, lowpass_q;
    LinearControl low_gain;
    ExponentialControl low_freq, low_q;
    LinearControl high_gain;
    ExponentialControl high_freq, high_q;
    LinearControl mid1_gain;
    ExponentialControl mid1_freq, mid1_q;
    LinearControl mid2_gain;
    ExponentialControl mid2_freq, mid2_q;
    DirectParameter highpass_on;
    ExponentialControl highpass_freq, highpass_q;

    // In registration order.
    void List(Parameter* (&out)[kCount]) noexcept {
        Parameter* all[kCount] = {&lowpass_on, &lowpass_freq, &lowpass_q, &low_gain,  &low_freq,      &low_q,
                                  &high_gain,  &high_freq,    &high_q,    &mid1_gain, &mid1_freq,     &mid1_q,
                                  &mid2_gain,  &mid2_freq,    &mid2_q,    &highpass_on, &highpass_freq, &highpass_q};
        for (int i = 0; i < kCount; ++i) out[i] = all[i];
    }

    // The raw targets with the output gain (modulated) and the switch.
    SixBandTargets Targets(const LinearControl& gain, bool on) const noexcept {
        return SixBandTargets{TimesOctaves(lowpass_freq), TimesOctaves(lowpass_q),  PlusOffset(low_gain),
                              TimesOctaves(low_freq),     TimesOctaves(low_q),      PlusOffset(high_gain),
                              TimesOctaves(high_freq),    TimesOctaves(high_q),     PlusOffset(mid1_gain),
                              TimesOctaves(mid1_freq),    TimesOctaves(mid1_q),     PlusOffset(mid2_gain),
                              TimesOctaves(mid2_freq),    TimesOctaves(mid2_q),     TimesOctaves(highpass_freq),
                              TimesOctaves(highpass_q),   PlusOffset(gain),         on ? 1.0f : 0.0f,
                              lowpass_on.value == 1.0f,   highpass_on.value == 1.0f};
    }
};

}  // namespace qvn
