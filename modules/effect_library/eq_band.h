#pragma once
// "eq_band": one equaliser band of six types (low shelf, peak, high shelf,
// low-pass, band-pass, high-pass) and orders 1, 2, 3, 4, 6 and 8 (cascaded
// sections for the passes; the shelves and the peak stay one section).
// Parameters: on_off (65535), dbgain (1, whole dB, -18..18), freq_coarse (2,
// Hz), freq_fine (3, factor), q (4), type (5), order (6) and the frequency as
// text (7, read by the interface only). A message glides the coefficients
// over 25 ms; a type or order change, or a load, jumps and clears the
// histories.
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/ramped_biquad.h"
#include "modular/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

namespace qvn::effect_library {

class EqBand final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "eq_band";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum Type : int { kLowShelf, kPeak, kHighShelf, kLowpass, kBandpass, kHighpass };
    enum Order : int { kOrder1, kOrder2, kOrder3, kOrder4, kOrder6, kOrder8 };
    static constexpr int kSections = 4;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

    // The sections that run and whether the first is a first-order one.
    int RunningSections() const noexcept;
    bool FirstOrder() const noexcept;
    const t_ramped_biquad& Section(int k) const noexcept { return section_[k]; }
    const std::string& FrequencyText() const noexcept { return *frequency_text_.GetStringValue(); }

private:
    void Design(bool jump) noexcept;

    EnumParameter on_off_, type_, order_;
    LinearIntParameter gain_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> coarse_, q_;
    Parameter_T<LinearDriver, ParameterFloatValue> fine_;
    StringParameter frequency_text_;
    t_ramped_biquad section_[kSections]{};
    t_biquad_history history_[kSections]{};
};

}  // namespace qvn::effect_library

t_module* create_eq_band(const char* construction);
