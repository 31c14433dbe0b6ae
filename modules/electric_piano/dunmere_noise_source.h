#pragma once
// "dunmere_noise_source": per-voice white noise through a selectable filter
// (lowpass, highpass, bandpass, or a lowpass and a highpass around the
// cutoff), shaped by a gate-driven attack/decay/release envelope, scaled by a
// smoothed volume and added to input 4. The cutoff follows input 2 and the
// envelope, redesigned (from rest) every hundredth of a second plus one
// sample while any of that modulation is active.
//
// Inputs: 1 gate (> 0.5, read per sample), 2 cutoff control in octaves,
// 3 volume control in octaves, 4 audio to pass. Output 1 audio.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"
#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/matrix_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "platform/random.h"

namespace qvn::electric_piano {

class DunmereNoiseSource : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_noise_source";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    void Seed(uint32_t seed) noexcept { random_.Seed(seed); }
    const t_ramped_biquad& Section(int i) const noexcept { return sections_[i]; }
    const SegmentEnvelope& Envelope() const noexcept { return envelope_; }
    float CutoffFactor() const noexcept { return cutoff_factor_; }
    int DesignCount() const noexcept { return designs_; }

private:
    void Design() noexcept;  // always snaps: the filter restarts from rest
    void SnapSection(int i) noexcept;

    SegmentEnvelope envelope_;
    t_ramped_biquad sections_[2];
    t_biquad_history history_[2];
    int32_t countdown_ = 0;
    int32_t reload_ = 0;
    float cutoff_factor_ = 1.0f;
    int designs_ = 0;
    qvn::Random random_;

    EnumParameter on_off_;
    SmoothParameter_T<ExponentialDriver> volume_;
    Parameter_T<LinearDriver, ParameterFloatValue> volume_mod_;
    EnumParameter filter_type_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> filter_freq_;
    Parameter_T<LinearDriver, ParameterFloatValue> filter_freq_mod_;
    ModulationMatrixParameter<10> filter_env_mod_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> filter_q_;
    Parameter_T<LinearDriver, ParameterFloatValue> filter_width_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> attack_, decay_;
    Parameter_T<SquareDriver, ParameterFloatValue> sustain_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> release_;
};

}  // namespace qvn::electric_piano
