#pragma once
// "zv2_filter_env": a decay envelope for filter modulation. Each new note
// (input 1 rising above 0.1) jumps to a peak set by the velocity on input 2
// (0.5 neutral, scaled by "amp_mod" in octaves) and decays exponentially to 0
// over "decay"; "release" only decides when the module becomes idle after the
// gate falls. Output 2 is the gate as 0 or 1. With "legato" on, gate gaps
// shorter than 44 frames neither end nor restart the note.
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

namespace qvn::analog {

class Zentrova2FilterEnv : public StandardModule {
public:
    static constexpr const char* kTypeKey = "zv2_filter_env";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Accepts(int kind) override;

private:
    SegmentEnvelope envelope_;  // runs 0 -> 1; the output is (1 - value) x peak
    DirectParameter decay_;
    DirectParameter release_;
    DirectParameter amp_mod_;
    DirectParameter legato_;
    bool silent_ = false;  // output 1 of the last block was all 0
    float peak_ = 1.0f;
    float gate_memory_ = 0.0f;
};

t_module* create_zv2_filter_env(const char* construction);

}  // namespace qvn::analog
