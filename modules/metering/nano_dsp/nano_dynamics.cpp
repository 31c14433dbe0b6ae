/*
 * Implements four gain blocks that read their parameters at the start of a run and then shape up
 * to kNanoBlockFrames samples. The gate and the knee get their RMS level as a parameter, move one
 * gain per block and share a scheme that avoids rewriting output that is already zero. The limiter
 * follows the louder channel sample by sample, while the matcher measures its own input and steers
 * its gain once per run. Gains, envelopes and filter states carry over between runs, so blocks
 * must be processed in signal order.
 */
#include "modules/metering/nano_dsp/nano_dynamics.h"

#include <cmath>
#include <limits>

#include "modular/dsp/mean_square.h"

namespace qvn::metering {

namespace {
constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kSmallest = std::numeric_limits<float>::min();

// Clears only the part of the output not yet known to be zero. With silent_from at 64 and 128
// frames it writes samples 64 to 127 and moves the mark to 128; a shorter run after that writes
// nothing. Whoever puts signal into the buffer must set the mark back to 0.
void ZeroFrom(float* output, uint64_t& silent_from, uint32_t frames) noexcept {
    for (uint64_t i = silent_from; i < frames; ++i) output[i] = 0.0f;
    if (silent_from < frames) silent_from = frames;
}
}  // namespace

// The starting release factor 2^(-16.60964 / rate) equals 1e-5^(1 / rate), so it agrees with the
// default of kReleaseFactorPerSecond before any input has been taken.
NanoGate::NanoGate(float sample_rate) noexcept
    : sample_rate_(sample_rate), release_factor_(std::exp2(-16.60964f / sample_rate)) {
    kRMSInput.Setup("kRMSInput", 0.0f, kLargest, 0.0f);
    kGateLevel.Setup("kGateLevel", 0.0f, kLargest, 0.0f);
    kPeakWakeLevel.Setup("kPeakWakeLevel", 0.0f, kLargest, 100000.0f);
    kReleaseFactorPerSecond.Setup("kReleaseFactorPerSecond", 0.0f, 1.0f, 1e-5f);
}

void NanoGate::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    const float r = kRMSInput.Update();
    const float gate_level = kGateLevel.Update();
    const float wake_level = kPeakWakeLevel.Update();
    if (kReleaseFactorPerSecond.TakeInput()) {
        // The root turns a factor per second into one per sample: 1e-5 at 48 kHz gives about
        // 0.99976, which multiplies up to 1e-5 again after 48000 samples.
        release_factor_ = std::pow(kReleaseFactorPerSecond.Update(), 1.0f / sample_rate_);
    }
    float peak = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) peak = std::fmax(peak, std::fabs(input[i]));
    // Both the block's peak and the supplied RMS must be under their levels for the gate to close,
    // so a short peak can hold it open while the RMS is still low.
    if (peak < wake_level && r < gate_level) {
        // An exponential release would never reach zero by itself, so a gain this small is taken
        // as closed and set to exactly 0.
        if (gain_ <= 1e-7f) {
            ZeroFrom(output, silent_from_, frames);
            gain_ = 0.0f;
            return;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            gain_ *= release_factor_;
            output[i] = gain_ * input[i];
        }
    } else if (gain_ < 1.0f) {
        // Opening takes one run whatever its length: from gain 0.5 over 100 frames the step is
        // 0.005.
        const float step = (1.0f - gain_) / static_cast<float>(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            gain_ += step;
            output[i] = gain_ * input[i];
        }
        // Removes the rounding left by the summed steps, so that the next open run takes the plain
        // copy below.
        gain_ = 1.0f;
    } else {
        for (uint32_t i = 0; i < frames; ++i) output[i] = input[i];
    }
    silent_from_ = 0;
}

void NanoGate::Reset() noexcept {
    kRMSInput.Snap();
    kGateLevel.Snap();
    kPeakWakeLevel.Snap();
    kReleaseFactorPerSecond.Snap();
    gain_ = 1.0f;
    silent_from_ = 0;
    kReleaseFactorPerSecond.SetTarget(*kReleaseFactorPerSecond.input);
    // Process recomputes this factor only when a new input is taken, so the reset has to derive it
    // from the restored parameter itself.
    release_factor_ = std::pow(kReleaseFactorPerSecond.current, 1.0f / sample_rate_);
}

NanoKnee::NanoKnee(float sample_rate) noexcept : sample_rate_(sample_rate) {
    kRMSInput.Setup("kRMSInput", 0.0f, kLargest, 0.0f);
    kKneeLevel.Setup("kKneeLevel", 0.0f, kLargest, 0.0f);
}

void NanoKnee::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    const float r = kRMSInput.Update();
    const float k = kKneeLevel.Update();
    float wanted = 0.0f;
    if (r >= k) {
        wanted = 1.0f;
    } else if (r >= 1e-7f) {
        // Below the knee the gain falls with the square of the level: r = 0.05 against k = 0.1
        // gives 0.25. A k of 0 does not reach this division, because any r from 0 up has already
        // met r >= k.
        wanted = (r * r) / (k * k);
    }
    // Exact comparison works here because gain_ is assigned from wanted at the end of a ramp and
    // not accumulated.
    if (gain_ == 1.0f && wanted == 1.0f) {
        for (uint32_t i = 0; i < frames; ++i) output[i] = input[i];
        silent_from_ = 0;
        return;
    }
    if (gain_ == 0.0f && wanted == 0.0f) {
        ZeroFrom(output, silent_from_, frames);
        return;
    }
    const float step = (wanted - gain_) / static_cast<float>(frames);
    for (uint32_t i = 0; i < frames; ++i) output[i] = (gain_ + static_cast<float>(i) * step) * input[i];
    gain_ = wanted;
    silent_from_ = 0;
}

void NanoKnee::Reset() noexcept {
    kRMSInput.Snap();
    kKneeLevel.Snap();
    gain_ = 1.0f;
    silent_from_ = 0;
}

NanoCompressorLimiter::NanoCompressorLimiter(float sample_rate) noexcept : sample_rate_(sample_rate) {
    kThreshold.Setup("kThreshold", 0.0f, 1.0f, 0.70710677f);
    kAttack.Setup("kAttack", kSmallest, kLargest, 0.0002f);
    kRelease.Setup("kRelease", kSmallest, kLargest, 0.4f);
    attack_ = Design(kAttack.current, 141.37167f);
}

// Builds a one-pole low-pass with unity gain at rest. e is the feedback term and c the input
// weight; k = c - e * c combines the weights of the new and the old state, so the envelope can be
// read before s_ is advanced.
NanoCompressorLimiter::Set NanoCompressorLimiter::Design(float seconds, float constant) const noexcept {
    const float c = std::tan(constant / (seconds * 1000.0f * sample_rate_));
    const float d = 1.0f / (c + 1.0f);
    Set set;
    set.e = (c - 1.0f) * d;
    set.c = c * d;
    set.k = set.c - set.e * set.c;
    return set;
}

void NanoCompressorLimiter::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    const float threshold = kThreshold.Update();
    if (kAttack.TakeInput()) attack_ = Design(kAttack.Update(), 141.37167f);
    if (kRelease.TakeInput()) release_ = Design(kRelease.Update(), 678.58405f);
    // A threshold of 0 would divide by zero: the limiter then holds
    // everything at the smallest level it can express.
    const float inverse = 1.0f / (threshold > kSmallest ? threshold : kSmallest);
    bool limited = false;
    bool clipped = false;
    for (uint32_t i = 0; i < frames; ++i) {
        const float left = input_left[i];
        const float right = input_right[i];
        const float x = std::fabs(right) < std::fabs(left) ? left : right;
        float level = inverse * std::fabs(x);
        // A level of at least 1 means no gain reduction below the threshold; the negated test
        // sends NaN to 1 as well. With threshold 0.5, a steady peak of 1.0 gives level 2 and
        // finally gain 0.5.
        if (!(level >= 1.0f)) level = 1.0f;
        if (level > kLargest) level = kLargest;
        const Set& set = envelope_ < level ? attack_ : release_;
        // At rest s_ equals level / (1 + e), so the same envelope needs a different state under
        // each set. Rescaling keeps the envelope from jumping when attack and release swap.
        if (set.e != last_e_) s_ = s_ * (last_e_ + 1.0f) / (set.e + 1.0f);
        envelope_ = s_ * set.k + set.c * level;
        s_ = level - set.e * s_;
        last_e_ = set.e;
        const float gain = envelope_ > 1.0f ? 1.0f / envelope_ : 1.0f;
        // The gain already includes the current sample but is applied to the one before it, which
        // delays the output by one sample.
        float out_left = gain * previous_left_;
        float out_right = gain * previous_right_;
        previous_left_ = left;
        previous_right_ = right;
        // The envelope needs time to rise, so a sudden peak can still exceed full scale; it is cut
        // here.
        if (std::fabs(out_left) > 1.0f) {
            out_left = out_left > 0.0f ? 1.0f : -1.0f;
            clipped = true;
        }
        if (std::fabs(out_right) > 1.0f) {
            out_right = out_right > 0.0f ? 1.0f : -1.0f;
            clipped = true;
        }
        if (gain < 0.98f) limited = true;
        output_left[i] = out_left;
        output_right[i] = out_right;
    }
    limiter_active = limited ? 1.0f : 0.0f;
    clip = clipped ? 1.0f : 0.0f;
}

void NanoCompressorLimiter::Reset() noexcept {
    kThreshold.Snap();
    kAttack.Snap();
    kRelease.Snap();
    s_ = 0.0f;
    last_e_ = 0.0f;
    envelope_ = 1.0f;
    previous_left_ = 0.0f;
    previous_right_ = 0.0f;
    limiter_active = 0.0f;
    clip = 0.0f;
}

NanoEnvelopeMatcher::NanoEnvelopeMatcher(float sample_rate) noexcept : sample_rate_(sample_rate) {
    kReferenceEnvelope.Setup("kReferenceEnvelope", 0.0f, kLargest, 0.0f);
    kReferenceEnvelopeMax.Setup("kReferenceEnvelopeMax", 0.0f, kLargest, 1.0f);
    kIntegrationTime.Setup("kIntegrationTime", 1e-6f, kLargest, 0.005f);
    kMatchFloor.Setup("kMatchFloor", 1e-6f, kLargest, 1e-6f);
    kMaxGain.Setup("kMaxGain", 0.0f, kLargest, 2.0f);
    kReleaseTime.Setup("kReleaseTime", 0.1f, kLargest, 0.5f);
}

NanoParameter& NanoEnvelopeMatcher::Parameter(int i) noexcept {
    NanoParameter* all[kParameterCount] = {&kReferenceEnvelope, &kReferenceEnvelopeMax, &kIntegrationTime,
                                           &kMatchFloor,        &kMaxGain,              &kReleaseTime};
    return *all[i];
}

void NanoEnvelopeMatcher::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    const float ref = kReferenceEnvelope.Update();
    const float top = kReferenceEnvelopeMax.Update();
    const float integration = kIntegrationTime.Update();
    const float floor = kMatchFloor.Update();
    const float max_gain = kMaxGain.Update();
    const float release = kReleaseTime.Update();
    const float a = MeanSquareCoefficient(integration, sample_rate_);
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = input[i];
        // A running mean square, the same as m + a * (x * x - m); the tiny constant keeps it out
        // of denormal numbers during silence.
        mean_square_ = x * x * a + 1e-22f - mean_square_ * (a - 1.0f);
    }
    float envelope = ref;
    // The envelope follows a rising reference at once but falls gradually, by a factor of 1000 per
    // release time (2^-9.965784 is about 0.001).
    if (ref < envelope_) {
        envelope = release == 0.0f
                       ? 0.0f
                       : envelope_ * std::exp2(static_cast<float>(frames) * -9.965784f / (sample_rate_ * release));
    }
    if (envelope > top) envelope = top;
    envelope_ = envelope;
    const float rms = std::sqrt(mean_square_);
    // With hardly any reference or an input under the floor the target drops to 1e-5, so near
    // silence is not amplified.
    float wanted = (envelope_ >= 1e-5f && !(rms < floor)) ? envelope_ / rms : 1e-5f;
    if (wanted > max_gain) wanted = max_gain;
    // A gain of exactly 0 could never move again (0 times any factor).
    if (!(wanted >= 1e-20f)) wanted = 1e-20f;
    // Each run covers a fifth of the remaining distance on a logarithmic scale: from gain 1
    // towards 32 it reaches 2. The speed therefore depends on the number of runs, not on their
    // length.
    const float u = std::pow(wanted / gain_, 0.2f);
    const float factor = std::pow(u, 1.0f / static_cast<float>(frames));
    const float start = gain_;
    for (uint32_t i = 0; i < frames; ++i) {
        gain_ *= factor;
        output[i] = gain_ * input[i];
    }
    // Replaces the product of many rounded factors by the exact end value of the run.
    gain_ = start * u;
}

void NanoEnvelopeMatcher::ResetCore() noexcept {
    for (int i = 0; i < kParameterCount; ++i) Parameter(i).Snap();
    ClearState();
}

}  // namespace qvn::metering
