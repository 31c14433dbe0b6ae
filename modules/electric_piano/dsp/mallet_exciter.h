#pragma once
// Mallet exciters: a gate rise schedules a strike after a contact delay, and
// the strike sends a force pulse through four one-pole stages whose corner
// follows the mallet's stiffness (a stiffer mallet, a shorter and brighter
// pulse).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/simd.h"

namespace qvn::electric_piano {

// The contact delay between a gate rise and the strike: trunc(111 / 2^x)
// samples (on the rise sample itself when that is 0). Once given a sample
// rate (SetSampleRate), the 111 count at 44100 Hz and the delay keeps its time
// at other rates, with an optional upper limit; until then it counts 111 at
// any rate. A new rise during the delay restarts it; a fall does not cancel it.
class ContactDelay {
public:
    static constexpr int kContactBase = 111;
    static constexpr float kBaseRate = 44100.0f;

    // The delay keeps its length in seconds at every rate; max_seconds <= 0
    // leaves it unbounded.
    void SetSampleRate(float sample_rate, float max_seconds = 0.0f) noexcept {
        scale_ = sample_rate > 0.0f ? sample_rate / kBaseRate : 1.0f;
        max_count_ = max_seconds > 0.0f && sample_rate > 0.0f ? max_seconds * sample_rate : 1.0e9f;
    }

    ContactDelay() = default;
    ContactDelay(const ContactDelay&) = delete;
    ContactDelay& operator=(const ContactDelay&) = delete;

    // above: the gate counts as up this sample; below: it counts as down.
    // (The voices use below = !above; the mallet module keeps a gate of
    // exactly 0.1 in its state.) Returns true on the strike sample.
    bool Step(bool above, bool below, float octaves) noexcept {
        if (!gate_ && above) {
            gate_ = true;
            const float count = std::min(scale_ * static_cast<float>(kContactBase) / fast_exp2(octaves), max_count_);
            // Bounded before the conversion: a very low pitch gives a huge or
            // infinite count, NaN none.
            countdown_ = count >= 1.0e9f ? 1000000000 : (count >= 1.0f ? static_cast<int>(count) : 0);
            pending_ = true;
        } else if (gate_ && below) {
            gate_ = false;
        }
        if (!pending_) return false;
        const int c = countdown_--;
        if (c > 0) return false;
        pending_ = false;
        return true;
    }

    // Treat the gate as down, so the next sample above the threshold is a rise.
    void ForgetGate() noexcept { gate_ = false; }

    void Reset() noexcept {
        gate_ = false;
        pending_ = false;
        countdown_ = kContactBase;
    }

    bool pending() const noexcept { return pending_; }
    bool gate() const noexcept { return gate_; }
    // Samples until the pending strike (it comes on the sample where this is 0 or less).
    int countdown() const noexcept { return countdown_; }

    // n samples with the gate where it was and no strike among them (n is at
    // most the countdown): the same as n calls of Step.
    void Advance(int n) noexcept {
        if (pending_) countdown_ -= n;
    }

private:
    bool gate_ = false;
    bool pending_ = false;
    int countdown_ = kContactBase;
    float scale_ = 1.0f;
    float max_count_ = 1.0e9f;
};

// How many samples from the start of a gate signal stay on the same side of
// the voices' threshold (0.1, held above it) as `held`.
inline size_t GateSteadyFor(const float* gate, size_t n, bool held) noexcept {
    using qvn::dsp::Float4;
    typedef int64_t Wide2 __attribute__((vector_size(16)));
    const Float4 threshold = qvn::dsp::Splat4(0.1f);
    auto above = [&](size_t k) { return qvn::dsp::Load4(gate + k) > threshold; };
    // Groups of sixteen as four vector compares, one branch: held, every
    // lane must be above; released, none may be.
    size_t k = 0;
    if (held) {
        for (; k + 16 <= n; k += 16) {
            const Wide2 below = reinterpret_cast<Wide2>(~((above(k) & above(k + 4)) & (above(k + 8) & above(k + 12))));
            if (below[0] | below[1]) break;
        }
    } else {
        for (; k + 16 <= n; k += 16) {
            const Wide2 any = reinterpret_cast<Wide2>((above(k) | above(k + 4)) | (above(k + 8) | above(k + 12)));
            if (any[0] | any[1]) break;
        }
    }
    while (k < n && (gate[k] > 0.1f) == held) ++k;
    return k;
}

// Four one-pole stages: s1 = u - c1 s1, s2 = c0 s1 - c1 s2,
// s3 = c2 s2 - c3 s3, s4 = c2 s3 - c3 s4. They are not cleared at a strike:
// a new pulse adds to the ringing of the last one.
class MalletPulse {
public:
    MalletPulse() = default;
    MalletPulse(const MalletPulse&) = delete;
    MalletPulse& operator=(const MalletPulse&) = delete;

    // Strike shape for a stiffness w (rad/sample): a sharp second pair of
    // poles 27 times above the first.
    void SetStrike(float w) noexcept;
    // Resting shape of the mallet module (second pair 7 times above).
    void SetRest(float w) noexcept;
    // Only the first pair (the mallet module's sample-rate change).
    void SetFirstPair(float w) noexcept;

    float Step(float u) noexcept {
        s1_ = u - c1_ * s1_;
        s2_ = c0_ * s1_ - c1_ * s2_;
        s3_ = c2_ * s2_ - c3_ * s3_;
        s4_ = c2_ * s3_ - c3_ * s4_;
        return s4_;
    }

    void Clear() noexcept { s1_ = s2_ = s3_ = s4_ = 0.0f; }
    // True when every stage is below limit (the pulse has died away).
    bool Below(float limit) const noexcept {
        return std::fabs(s1_) < limit && std::fabs(s2_) < limit && std::fabs(s3_) < limit && std::fabs(s4_) < limit;
    }
    void ClearCoefficients() noexcept { c0_ = c1_ = c2_ = c3_ = 0.0f; }
    float c0() const noexcept { return c0_; }
    float c1() const noexcept { return c1_; }
    float c2() const noexcept { return c2_; }
    float c3() const noexcept { return c3_; }

private:
    float c0_ = 0.0f, c1_ = 0.0f, c2_ = 0.0f, c3_ = 0.0f;
    float s1_ = 0.0f, s2_ = 0.0f, s3_ = 0.0f, s4_ = 0.0f;
};

// The mallet module: a trigger signal (input 1) and three modulation inputs
// (stiffness up, stiffness down, strength) make force pulses for the modal
// objects. Settings arrive as old-school messages (0..127) and are kept in
// the module's state text.
class MalletExciter {
public:
    enum class Variant { kMallet = 0, kVm2 = 1 };  // vm2 maps its modulation amounts by a square
    enum Message { kStiffness = 1, kStrength = 2, kTrig = 3, kMod1 = 4, kMod2 = 5, kMod3 = 6 };

    MalletExciter() = default;
    MalletExciter(const MalletExciter&) = delete;
    MalletExciter& operator=(const MalletExciter&) = delete;

    // cutoff: the mallet's stiffness in Hz; strength: the force.
    void Init(float sample_rate, float cutoff, float strength, Variant variant) noexcept;

    // Message with old-school value x. Unknown ids are ignored.
    void SetMessage(int id, float x) noexcept;
    // Old-school value (0..127) of message id; false for ids without one.
    bool GetMessage(int id, int* value) const noexcept;

    void SetSampleRate(int rate) noexcept;
    void Reset() noexcept;

    // trig: gate (a rise above 0.1 strikes); stiff_up, stiff_down, strength:
    // the modulation signals; any of these may be null (read as 0).
    void Process(const float* trig, const float* stiff_up, const float* stiff_down, const float* strength_mod,
                 float* out, size_t n) noexcept;

    // The state text body: "cutoff", "strength", "mod1", "mod2", "mod3", one
    // line each: indent, a blank, the key padded to 13 characters, the value.
    std::string StateText(std::string_view indent) const;
    // One key/value pair of a state text being read. Unknown keys and values
    // that are not finite numbers change nothing and return false.
    bool SetStateValue(std::string_view key, std::string_view value) noexcept;

    float sample_rate() const noexcept { return sample_rate_; }
    float cutoff() const noexcept { return cutoff_; }
    float strength() const noexcept { return strength_; }
    float mod(int i) const noexcept { return mod_[i]; }  // 0..2
    const MalletPulse& pulse() const noexcept { return pulse_; }

private:
    float Amount(float x) const noexcept;
    int AmountMessage(float amount) const noexcept;

    float sample_rate_ = 44100.0f;
    float log2_rate_ = 0.0f;
    float cutoff_ = 500.0f;
    float strength_ = 1.0f;
    float mod_[3] = {0.0f, 0.0f, 0.0f};
    Variant variant_ = Variant::kMallet;
    bool trigger_ = false;
    ContactDelay contact_;
    MalletPulse pulse_;
};

}  // namespace qvn::electric_piano
