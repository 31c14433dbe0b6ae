#pragma once
// Level-driven gain blocks of the object graph: a gate that releases
// exponentially and mutes below its levels, a downward expander (knee), a
// stereo peak limiter with one sample of look-ahead and a hard clip, and an
// automatic gain that matches its output RMS to a reference envelope.
#include <cstdint>

#include "modules/metering/nano_dsp/nano_block.h"
#include "parameters/nano_parameter.h"

namespace qvn::metering {

class NanoGate {
public:
    explicit NanoGate(float sample_rate) noexcept;
    const float* input = kNanoSilence;
    float output[kNanoBlockFrames] = {};
    NanoParameter kRMSInput;
    NanoParameter kGateLevel;
    NanoParameter kPeakWakeLevel;
    NanoParameter kReleaseFactorPerSecond;

    void Process(uint32_t frames) noexcept;
    void Reset() noexcept;
    float Gain() const noexcept { return gain_; }

private:
    float sample_rate_;
    float gain_ = 1.0f;
    float release_factor_;
    uint64_t silent_from_ = 0;  // output[0 .. silent_from_) is known to be zero
};

class NanoKnee {
public:
    explicit NanoKnee(float sample_rate) noexcept;
    const float* input = kNanoSilence;
    float output[kNanoBlockFrames] = {};
    NanoParameter kRMSInput;
    NanoParameter kKneeLevel;

    void Process(uint32_t frames) noexcept;
    void Reset() noexcept;
    float Gain() const noexcept { return gain_; }

private:
    float sample_rate_;
    float gain_ = 1.0f;
    uint64_t silent_from_ = 0;
};

class NanoCompressorLimiter {
public:
    explicit NanoCompressorLimiter(float sample_rate) noexcept;
    const float* input_left = kNanoSilence;
    const float* input_right = kNanoSilence;
    float output_left[kNanoBlockFrames] = {};
    float output_right[kNanoBlockFrames] = {};
    NanoParameter kThreshold;
    NanoParameter kAttack;
    NanoParameter kRelease;
    float limiter_active = 0.0f;  // 1 when the gain went below 0.98 in the last run
    float clip = 0.0f;            // 1 when a sample was clipped in the last run

    void Process(uint32_t frames) noexcept;
    void Reset() noexcept;
    float Envelope() const noexcept { return envelope_; }

private:
    struct Set {
        float k = 0.0f, e = 0.0f, c = 0.0f;
    };
    Set Design(float seconds, float constant) const noexcept;

    float sample_rate_;
    Set attack_;
    Set release_;
    float s_ = 0.0f;
    float last_e_ = 0.0f;
    float envelope_ = 0.0f;
    float previous_left_ = 0.0f;
    float previous_right_ = 0.0f;
};

class NanoEnvelopeMatcher {
public:
    static constexpr int kParameterCount = 6;
    explicit NanoEnvelopeMatcher(float sample_rate) noexcept;
    const float* input = kNanoSilence;
    float output[kNanoBlockFrames] = {};
    NanoParameter kReferenceEnvelope;
    NanoParameter kReferenceEnvelopeMax;
    NanoParameter kIntegrationTime;
    NanoParameter kMatchFloor;
    NanoParameter kMaxGain;
    NanoParameter kReleaseTime;

    NanoParameter& Parameter(int i) noexcept;
    void Process(uint32_t frames) noexcept;
    void ClearState() noexcept {
        mean_square_ = 0.0f;
        gain_ = 1e-5f;
    }
    void ResetCore() noexcept;
    float Gain() const noexcept { return gain_; }
    float EnvelopeValue() const noexcept { return envelope_; }

private:
    float sample_rate_;
    float mean_square_ = 0.0f;
    float gain_ = 1e-5f;
    float envelope_ = 1e-5f;
};

}  // namespace qvn::metering
