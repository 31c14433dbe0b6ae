/*
 * Declares a one-in, one-out audio module whose single parameter tunes a bank of ramped filter
 * sections.
 */
#pragma once
// "plektor2_low_cut": a steep (eighth-order) high-pass at `low_cut` Hz.
#include "modular/standard_module.h"
#include "modules/chords/dsp/ramped_sections.h"
#include "parameters/direct_parameter.h"

namespace qvn::chords {

class Plektor2LowCut : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor2_low_cut";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum ParamId { kLowCut = 1 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

private:
    DirectParameter low_cut_;
    // Four second-order sections make up the eighth order. ParameterChanged loops over exactly
    // four, so its bound must follow this count.
    RampedSections<4> filter_;
};

}  // namespace qvn::chords

t_module* create_plektor2_low_cut(const char* construction);
