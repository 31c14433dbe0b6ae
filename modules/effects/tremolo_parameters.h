#pragma once
// The parameter set the tremolo records share ("tremolo", "velmora_tremolo",
// "tremolo_with_wave_mix", "mpe_tremolo_phase_source", "mpe_tremolo") and
// what a change of one does to a tremolo kernel.
#include <algorithm>
#include <cstdint>

#include "modular/module.h"
#include "modular/sync/sync_clock.h"
#include "modules/effects/tremolo.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::effects {

struct TremoloParameters {
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
    using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
    using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    IntParameter on_off;
    IntParameter sync_index;
    ModulatableParameter<ExponentialFloat> speed;
    ModulatableParameter<LinearFloat> depth;
    IntParameter mono_stereo;
    IntParameter wave_type;
    ModulatableParameter<LinearFloat> wave_mix;
    ExponentialFloat frequency;

    void Init() {
        on_off.Init(kTremoloOnOffId, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
        sync_index.Init(kTremoloSyncId, 0.0f, get_sync_value_count() - 1.0f, 0.0f, "sync_index",
                        param_display::kInteger);
        speed.Init(kTremoloSpeedId, 9.0f, 1150.0f, 120.0f, "speed", param_display::kPerMinuteHertz);
        depth.Init(kTremoloDepthId, 0.0f, 1.0f, 1.0f, "depth", param_display::kPercent);
        mono_stereo.Init(kTremoloStereoId, 0.0f, 1.0f, 0.0f, "mono_stereo", 17);
        wave_type.Init(kTremoloWaveTypeId, 0.0f, 1.0f, 0.0f, "wave_type", 18);
        wave_mix.Init(kTremoloWaveMixId, 0.0f, 1.0f, 0.0f, "wave_mix", param_display::kNumber);
        frequency.Init(kTremoloFrequencyId, 0.15f, 19.17f, 1.0f, "frequency", param_display::kInteger);
    }

    bool On() const noexcept { return on_off.OldSchoolIntValue() != 0; }
    bool Stereo() const noexcept { return mono_stereo.OldSchoolIntValue() != 0; }
    float EffectiveDepth() const noexcept {
        return std::clamp(depth.InternalValue() + depth.AutoModulator().ramp.current, 0.0f, 1.0f);
    }
    float EffectiveMix() const noexcept {
        return std::clamp(wave_mix.InternalValue() + wave_mix.AutoModulator().ramp.current, 0.0f, 1.0f);
    }
    // The speed modulation, in octaves.
    float SpeedOffset() const noexcept { return speed.AutoModulator().ramp.current; }
};

// wave_mix as the hidden follower of wave_type: neither saved, loaded nor set.
constexpr int32_t kHiddenWaveMixFlags = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;

// The changes every tremolo kernel follows the same way (switch, speed,
// sync, depth, wave type). False for an id it does not handle.
template <class Kernel>
bool ApplyTremoloParameter(Kernel& kernel, TremoloParameters& p, int32_t id, int32_t cause) noexcept {
    switch (id) {
        case kTremoloOnOffId:
            // A loaded switch takes effect at the next block, without a fade.
            if (cause != PARAM_CHANGED_MESSAGE) return true;
            if (p.On()) {
                kernel.SwitchOn(p.EffectiveDepth());
            } else {
                kernel.SwitchOff();
            }
            return true;
        case kTremoloSpeedId:
            kernel.SetSpeed(p.speed.InternalValue());
            return true;
        case kTremoloSyncId:
            kernel.SetSync(static_cast<int32_t>(p.sync_index.InternalValue()));
            return true;
        case kTremoloDepthId:
        case kTremoloDepthId + ModulatableParameterInterface::kAutoModulatorIdOffset:
            if (cause == PARAM_CHANGED_LOADED) {
                kernel.JumpDepth(p.EffectiveDepth());
            } else if (p.On()) {
                kernel.GlideDepth(p.EffectiveDepth());
            }
            return true;
        case kTremoloWaveTypeId:
            // The wave type drives the mix (in the wave-mix kind it overwrites the saved mix).
            p.wave_mix.SetInternalValue(p.wave_type.InternalValue());
            return true;
        default:
            return false;
    }
}

}  // namespace qvn::effects
