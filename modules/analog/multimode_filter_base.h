#pragma once
// What the two multimode voice filters share: the eleven common parameters,
// the state-variable, vowel and presence kernels, the control sub-blocks of
// about a millisecond in which cutoff and resonance are recomputed from the
// keyboard, LFO and envelope inputs, and the 50 ms on/off crossfade.
//
// Ports: input 1 audio; inputs 2-4 keyboard, LFO and envelope signals for
// the cutoff, inputs 5-7 the same for the resonance (only the first frame of
// each sub-block is read); output 1 audio.
#include <cstdint>

#include "modular/chunk.h"
#include "modular/dsp/onoff_fade.h"
#include "modular/standard_module.h"
#include "modules/analog/dsp/multimode_filter_kernels.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::analog {

class MultimodeFilterBase : public StandardModule {
public:
    static constexpr int32_t kInputs = 7;
    static constexpr int32_t kOutputs = 1;
    static constexpr uint32_t kMaxFrames = kChunkFrames;
    static constexpr int32_t kGlideSteps = 50;   // sub-blocks, about 50 ms
    static constexpr float kFormantBaseFrequency = 270.0f;

    // Family chosen by "type" (and "resp" for the pole count).
    enum Family : int32_t { kLowPass = 0, kBandPass, kNotch, kHighPass, kVowel, kVowelPresence, kLadder };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    // Sub-block plan of a block: `count` sub-blocks of at most `length` frames.
    static void SubBlocks(uint32_t frames, int sample_rate, uint32_t& count, uint32_t& length) noexcept;

    // For diagnostics and tests.
    bool ClearPending() const noexcept { return clear_pending_; }
    bool SnapFadePending() const noexcept { return snap_fade_; }
    const t_onoff_fade& Fade() const noexcept { return fade_; }
    const VowelKernel& Vowel() const noexcept { return vowel_; }
    // The kernel's "kCutoff" and "kQ" targets of a state-variable family.
    float SvfCutoff(Family family, bool four_pole) const noexcept;
    float SvfQ(Family family, bool four_pole) const noexcept;

protected:
    MultimodeFilterBase() noexcept;

    // The family selected by the current "type" and "resp".
    Family SelectedFamily() const noexcept;
    bool FourPole() const noexcept;

    // Hooks of the subclass (the ZR3 filter's own parameters, slave cutoff,
    // ladder family and drive).
    virtual int32_t HighestType() const noexcept { return kVowelPresence; }
    virtual void DeclareMore() {}
    // Base cutoff B of sub-block `segment`; may add octaves to `octaves`.
    virtual float BaseCutoff(uint32_t segment, float& octaves) noexcept;
    virtual void RunLadder(const float* in, float* out, uint32_t frames, float cutoff_octaves,
                           float resonance_octaves, float base_cutoff) noexcept;
    virtual void AfterFilter(float* out, uint32_t frames) noexcept;
    virtual void ClearKernels() noexcept;

    static float Mod(const ModulatableParameterInterface& p) noexcept { return p.AutoModulator().ramp.current; }

    DirectParameter on_off_;
    ModulatableParameter<DirectSmoothParameter> cutoff_;
    ModulatableParameter<DirectSmoothParameter> resonance_;
    DirectSmoothParameter kbd_cutoff_;
    ModulatableParameter<DirectSmoothParameter> lfo_cutoff_;
    ModulatableParameter<DirectSmoothParameter> env_cutoff_;
    DirectSmoothParameter kbd_q_;
    ModulatableParameter<DirectSmoothParameter> lfo_q_;
    ModulatableParameter<DirectSmoothParameter> env_q_;
    DirectParameter type_;
    DirectParameter resp_;

    bool clear_pending_ = false;
    bool snap_fade_ = true;

    LowPass2Kernel low_pass_2_;
    HighPass2Kernel high_pass_2_;
    BandPass2Kernel band_pass_2_;
    Notch2Kernel notch_2_;
    LowPass4Kernel low_pass_4_;
    HighPass4Kernel high_pass_4_;
    BandPass4Kernel band_pass_4_;
    Notch4Kernel notch_4_;
    VowelKernel vowel_;
    PresenceKernel presence_;

    // Only turn a cutoff and a resonance into old-school steps for the vowel law.
    Parameter_T<ExponentialDriver, ParameterFloatValue> vowel_cutoff_scale_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> vowel_resonance_scale_;

    t_onoff_fade fade_{};

private:
    void RunFamily(const float* in, float* out, uint32_t offset, uint32_t frames) noexcept;
    template <class Kernel>
    void RunSvf(Kernel& kernel, const float* in, float* out, uint32_t frames, float cutoff, float q) noexcept;
    void RunVowel(const float* in, float* out, uint32_t frames, float cutoff_octaves, float resonance_octaves,
                  float base_cutoff, float base_resonance, bool with_presence) noexcept;
    int VowelStep(Parameter_T<ExponentialDriver, ParameterFloatValue>& scale, float value) noexcept;
};

}  // namespace qvn::analog
