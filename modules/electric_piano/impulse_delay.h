#pragma once
// "impulse_delay": the input plus up to three ("Count") copies delayed by
// multiples of "Delay" seconds, read from a ring of 65535 samples.
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

namespace qvn::electric_piano {

class ImpulseDelay : public StandardModule {
public:
    static constexpr const char* kTypeKey = "impulse_delay";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int32_t kRingLength = 65535;
    // Longest spacing in samples. Taps beyond the ring wrap round it, but
    // three times the spacing must still convert to an int.
    static constexpr float kMaxSpacing = 7.0e8f;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;

    // The three tap distances in samples for a spacing in seconds (before the
    // ring wraps them); a NaN spacing counts as 0.
    static void TapDistances(int sample_rate, float seconds, int32_t out[3]) noexcept;

    int32_t WritePosition() const noexcept { return write_; }
    void SetWritePosition(int32_t w) noexcept { write_ = w % kRingLength; }

private:
    float ring_[kRingLength + 1] = {};
    int32_t write_ = 0;
    DirectParameter count_;
    DirectParameter delay_;
};

}  // namespace qvn::electric_piano
