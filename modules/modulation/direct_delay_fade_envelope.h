#pragma once
// Delayed-onset gains: after each rising gate (input 1 above 0.5) the gain is
// 0 for a delay, then rises linearly to 1 over a fade time and stays there.
// A falling gate is ignored while there is a fade; with no fade it freezes
// the gain where it is. Before the first gate the gain is 0.
//   "direct_delay_fade_envelope": "Delay" and "Fade"; output 1 the gain,
//     outputs 2..11 = the gain times inputs 2..11 (paths with both ports wired).
//   "combined_delay_fade_envelope": one "Time", half delay and half fade;
//     output 1 = the gain times input 2.
#include <cstdint>
#include <iosfwd>

#include "modular/chunk.h"
#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

namespace qvn::modulation {

// The envelope both types share: a delay segment at 0, then a linear fade to 1.
class DelayFadeGain {
public:
    void Init(float sample_rate);
    void SetDelay(float seconds) noexcept { envelope_.SetSegmentTime(0, seconds); }
    void SetFade(float seconds) noexcept;
    void Reset() noexcept { envelope_.Reset(); }
    // The gain of this sample (before the envelope's step).
    float Step(bool gate) noexcept { return envelope_.SetGate(gate, 0.0f, 0.0f, 1); }
    const SegmentEnvelope& Envelope() const noexcept { return envelope_; }

private:
    SegmentEnvelope envelope_;
};

class DirectDelayFadeEnvelope : public StandardModule {
public:
    static constexpr const char* kTypeKey = "direct_delay_fade_envelope";
    static constexpr int32_t kInputs = 11;
    static constexpr int32_t kOutputs = 11;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

private:
    DirectParameter delay_;
    DirectParameter fade_;
    DelayFadeGain gain_;
    float scratch_[kChunkFrames];  // the block's gains when output 1 is not wired
};

class CombinedDelayFadeEnvelope : public StandardModule {
public:
    static constexpr const char* kTypeKey = "combined_delay_fade_envelope";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

private:
    DirectParameter time_;
    DelayFadeGain gain_;
};

t_module* create_direct_delay_fade_envelope(const char* construction);
t_module* create_combined_delay_fade_envelope(const char* construction);

}  // namespace qvn::modulation
