#pragma once
// "zb_amp": the output amplifier and panner of the analog voices (7 inputs:
// audio, then level and pan modulation by key, envelope and LFO; 2 outputs).
// "zb_amp_zr2" is the same record (type key "zb_amp") with 1 ms control
// updates and gain ramps. Silent until "level" is set.
#include <cstdint>

struct t_module;

namespace qvn::analog {
struct ZbAmpType {
    static constexpr const char* kTypeKey = "zb_amp";
    static constexpr int32_t kInputs = 7, kOutputs = 2;
};
// Frames between control updates, minus one (tests).
int32_t zb_amp_control_length(t_module* m) noexcept;
}  // namespace qvn::analog

t_module* create_zb_amp(const char* construction);
t_module* create_zb_amp_zr2(const char* construction);
