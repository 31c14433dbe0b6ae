#pragma once
// The feedback echo of "delay": a fixed line of 131072 samples; the output is
// the input plus what returns from the line, and the line takes the output
// times the feedback. Off, the input passes unchanged and the line fills
// with silence. The delay is the distance between the write and the read
// index, which move together.
#include <cstdint>
#include <vector>

namespace qvn::effect_library {

class EchoDelay {
public:
    static constexpr int32_t kLength = 131072;
    static constexpr int32_t kMask = kLength - 1;

    // Allocates the zeroed line (construction only); the first delay is
    // trunc(rate × seconds + 1) samples.
    void Init(float rate, float seconds);

    // A delay in seconds: the read index follows at once.
    void SetSeconds(float rate, float seconds) noexcept;
    // A delay in whole samples (below the line length).
    void SetSamples(int32_t samples) noexcept { read_ = (write_ - samples + kLength) & kMask; }

    void Process(const float* in, float* out, int32_t n, bool on, float feedback) noexcept;

    // Samples between the write and the read point.
    int32_t Distance() const noexcept { return (write_ - read_) & kMask; }

private:
    std::vector<float> line_;
    int32_t read_ = 0, write_ = 0;
};

}  // namespace qvn::effect_library
