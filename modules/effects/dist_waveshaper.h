#pragma once
// "dist_waveshaper": a mono distortion with eight transfer curves at four
// oversampling choices. The chain is input gain and bias, the chosen
// waveshaper, a 20 Hz high-pass (the bias and the asymmetric curves leave an
// offset), output gain. "dist_waveshaper_with_tone" adds a tilting tone
// shelf and a dry/wet mix after it.
//
// The module keeps 40 shapers, five per curve: one per oversampling choice
// and a base-rate one that only draws the curve text (id 6, read through
// get_parameter), so drawing never disturbs the history of the shapers in
// use. A shaper that comes back into use resumes from the history it had.
//
// Gains act as value x 2^m, m being the "_auto_modulator" companion; the mix
// as value + m, limited to 0..1. Process allocates nothing; building the
// curve text (a change of shape or bias) does.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "modular/chunk.h"
#include "modular/dsp/ramped_biquad.h"
#include "modular/standard_module.h"
#include "modules/effects/dsp/waveshaper.h"
#include "parameters/enum_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "parameters/string_parameter.h"

namespace qvn::effects {

class DistWaveshaperModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dist_waveshaper";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    enum ParameterId : int {
        kOnOffId = 65535,
        kShapeId = 1,
        kOversamplingId = 2,
        kPreGainId = 3,
        kPostGainId = 4,
        kBiasId = 5,
        kCurveTextId = 6,
    };
    static constexpr int kShapeCount = 8;
    static constexpr int kOversamplingCount = 4;
    static constexpr int kSlotsPerShape = 5;  // the four choices, then the curve instance
    static constexpr int kCurveSlot = 4;

    DistWaveshaperModule() noexcept;
    ~DistWaveshaperModule() override;

    void Declare(std::istream& in) override;
    void BeforeDestroy() override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    const std::string& CurveText() const noexcept { return *curve_text_.GetStringValue(); }
    // The shaper the audio path uses for a shape and an oversampling choice.
    Waveshaper* Shaper(int shape, int oversampling) const noexcept;

protected:
    EnumParameter on_off_;
    EnumParameter shape_;
    EnumParameter oversampling_;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> pre_gain_;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> post_gain_;
    Parameter_T<LinearDriver, ParameterFloatValue> bias_;
    StringParameter curve_text_;
    t_ramped_biquad dc_blocker_{};
    t_biquad_history dc_history_{};
    std::unique_ptr<Waveshaper> shapers_[kShapeCount * kSlotsPerShape];
    float scratch_[kChunkFrames] = {};

private:
    void BuildShapers();
    void BuildCurveText();
    void ProcessChunk(const float* in, float* out, int n) noexcept;
};

class DistWaveshaperWithToneModule final : public DistWaveshaperModule {
public:
    static constexpr const char* kTypeKey = "dist_waveshaper_with_tone";
    static constexpr int kToneId = 100;
    static constexpr int kMixId = 101;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    const t_ramped_biquad& LowShelf() const noexcept { return low_shelf_; }

private:
    float Tilt() const noexcept;
    void DesignShelves(bool glide) noexcept;

    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> tone_;
    ModulatableParameter<SmoothParameter_T<LinearDriver>> mix_;
    t_ramped_biquad low_shelf_{};
    t_biquad_history low_history_{};
    t_ramped_biquad high_shelf_{};
    t_biquad_history high_history_{};
};

}  // namespace qvn::effects

t_module* create_dist_waveshaper(const char* construction);
t_module* create_dist_waveshaper_with_tone(const char* construction);
