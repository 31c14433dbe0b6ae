/*
 * Turns gate signals and messages into short filtered mallet pulses. Messages and state text only
 * store values. A strike in Process computes fresh coefficients from the cutoff, its modulation
 * and the sample rate, then feeds one impulse to the pulse filter, which runs on every sample. A
 * changed cutoff therefore reaches the filter at the next strike, SetSampleRate or Reset.
 */
#include "modules/electric_piano/dsp/mallet_exciter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qvn::electric_piano {

// w is the angular cutoff per sample. The first pair's input gain uses sqrt(w) where SetFirstPair
// uses w: at w = 0.04, c0 is about 0.192 instead of 0.038. In the second pair c2 - c3 is 1.
void MalletPulse::SetStrike(float w) noexcept {
    const float d = 1.0f / (w + 1.0f);
    const float d27 = 1.0f / (27.0f * w + 1.0f);
    c0_ = std::sqrt(w) * d;
    c1_ = -d;
    c2_ = 27.0f * w * d27;
    c3_ = -d27;
}

void MalletPulse::SetRest(float w) noexcept {
    const float d7 = 1.0f / (7.0f * w + 1.0f);
    SetFirstPair(w);
    c2_ = 7.0f * w * d7;
    c3_ = -d7;
}

void MalletPulse::SetFirstPair(float w) noexcept {
    const float d = 1.0f / (w + 1.0f);
    c0_ = w * d;
    c1_ = -d;
}

namespace {

constexpr float kTwoPi = 6.2831855f;

int clamp_message(double x) noexcept {
    if (!(x > 0.0)) return 0;  // also NaN
    if (x >= 127.0) return 127;
    return static_cast<int>(x);
}

}  // namespace

// Reset comes last because it derives the coefficients from the rate and cutoff stored here.
void MalletExciter::Init(float sample_rate, float cutoff, float strength, Variant variant) noexcept {
    sample_rate_ = sample_rate;
    cutoff_ = cutoff;
    strength_ = strength;
    mod_[0] = mod_[1] = mod_[2] = 0.0f;
    variant_ = variant;
    Reset();
}

float MalletExciter::Amount(float x) const noexcept {
    if (variant_ == Variant::kVm2) {
        // The square law gives about 1.016 at 64, so the centre is pinned to exactly 1; 127 gives
        // 4.
        if (x == 64.0f) return 1.0f;
        const double r = static_cast<double>(x) * 0.0157480314;
        return static_cast<float>(r * r);
    }
    // Gives 0 at x = 0 and 1 at x = 64, where the exponential is 4 and (4 - 1) / 3 = 1.
    return static_cast<float>(std::exp(static_cast<double>(x) * 0.02166084939) * 0.3333333333 - 0.3333333333);
}

// The inverse of Amount. In the kVm2 branch an amount of 1 would give 63.5 and truncate to 63,
// hence its own case.
int MalletExciter::AmountMessage(float amount) const noexcept {
    if (variant_ == Variant::kVm2) {
        if (amount == 1.0f) return 64;
        return clamp_message(std::sqrt(static_cast<double>(amount)) * 63.5);
    }
    return clamp_message(std::log(static_cast<double>(amount) * 3.0000000003 + 1.0) * 46.16624131377149);
}

void MalletExciter::SetMessage(int id, float x) noexcept {
    switch (id) {
        case kStiffness: cutoff_ = 10.0f * fast_exp2(x * 0.0753426254f); break;
        // Equals (x + 2) / 128, so message 0 still leaves some strength and 126 gives 1.
        case kStrength: strength_ = x * 0.0078125f + 0.015625f; break;
        case kTrig:
            // Only latches the strike; the next Process call with samples performs and clears it.
            if (x != 0.0f) trigger_ = true;
            break;
        case kMod1:
        case kMod2:
        case kMod3: mod_[id - kMod1] = Amount(x); break;
        default: break;
    }
}

bool MalletExciter::GetMessage(int id, int* value) const noexcept {
    switch (id) {
        // Undoes the exponential of SetMessage; the added 0.5 makes the truncation in
        // clamp_message round to nearest.
        case kStiffness:
            *value = clamp_message(std::log(static_cast<double>(cutoff_) * 0.1) * 19.148457 + 0.5);
            return true;
        case kStrength:
            *value = clamp_message(std::floor(static_cast<double>(strength_) * 128.0 - 2.0 + 0.5));
            return true;
        case kMod1:
        case kMod2:
        case kMod3: *value = AmountMessage(mod_[id - kMod1]); return true;
        default: *value = 0; return false;
    }
}

void MalletExciter::SetSampleRate(int rate) noexcept {
    if (rate <= 0) return;
    sample_rate_ = static_cast<float>(rate);
    // The factor is 1 / ln 2, so this is the base-2 logarithm of the rate, about 15.55 at 48000.
    // Process subtracts it in the exponent instead of dividing by the rate.
    log2_rate_ = std::log(sample_rate_) * 1.442695f;
    pulse_.SetFirstPair(kTwoPi * cutoff_ / sample_rate_);  // the second pair waits for the next strike
}

void MalletExciter::Reset() noexcept {
    log2_rate_ = std::log(sample_rate_) * 1.442695f;
    pulse_.SetRest(kTwoPi * cutoff_ / sample_rate_);
    pulse_.Clear();
    trigger_ = false;
    contact_.Reset();
}

void MalletExciter::Process(const float* trig, const float* stiff_up, const float* stiff_down,
                            const float* strength_mod, float* out, size_t n) noexcept {
    if (n == 0) return;  // a pending "Trig" waits for a block with samples
    const bool triggered = trigger_;
    if (triggered) contact_.ForgetGate();
    for (size_t i = 0; i < n; ++i) {
        // A latched trigger replaces the gate with 1 on the block's first sample only; later
        // samples follow trig, or 0 when it is null.
        const float g = (triggered && i == 0) ? 1.0f : (trig ? trig[i] : 0.0f);
        const float s2 = stiff_up ? stiff_up[i] : 0.0f;
        // A tiny constant input keeps the decaying filter state out of the slow denormal range.
        float u = 1e-22f;
        // A gate of exactly 0.1 counts as neither high nor low.
        if (contact_.Step(g > 0.1f, g < 0.1f, s2)) {
            const float s3 = stiff_down ? stiff_down[i] : 0.0f;
            const float s4 = strength_mod ? strength_mod[i] : 0.0f;
            pulse_.SetStrike(kTwoPi * cutoff_ * fast_exp2(mod_[0] * s2 - (mod_[1] * s3 + log2_rate_)));
            // c0 must be read after SetStrike, so the impulse is scaled by this strike's
            // coefficient.
            u = strength_ * pulse_.c0() * fast_exp2(mod_[2] * s4);
        }
        out[i] = pulse_.Step(u);
    }
    trigger_ = false;
}

namespace {

// The order must match the value list in StateText and the slot list in SetStateValue, which are
// both indexed by position here.
const char* const kStateKeys[] = {"cutoff", "strength", "mod1", "mod2", "mod3"};

}  // namespace

std::string MalletExciter::StateText(std::string_view indent) const {
    const float values[] = {cutoff_, strength_, mod_[0], mod_[1], mod_[2]};
    std::string text;
    for (int k = 0; k < 5; ++k) {
        text.append(indent);
        text.push_back(' ');
        std::string key = kStateKeys[k];
        key.resize(13, ' ');
        text += key;
        // %g with six significant digits, independent of the process locale.
        char number[32];
        const auto r = std::to_chars(number, number + sizeof number, static_cast<double>(values[k]),
                                     std::chars_format::general, 6);
        text.append(number, r.ptr);
        text.push_back('\n');
    }
    return text;
}

bool MalletExciter::SetStateValue(std::string_view key, std::string_view value) noexcept {
    float* slots[] = {&cutoff_, &strength_, &mod_[0], &mod_[1], &mod_[2]};
    for (int k = 0; k < 5; ++k) {
        if (key != kStateKeys[k]) continue;
        // from_chars does not accept a leading plus sign, so it is dropped first.
        if (!value.empty() && value.front() == '+') value.remove_prefix(1);
        double number = 0.0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), number);
        // A value that fails to parse or is not finite leaves the stored one unchanged.
        if (r.ec != std::errc() || !std::isfinite(number)) return false;
        *slots[k] = static_cast<float>(number);
        return true;
    }
    return false;
}

}  // namespace qvn::electric_piano
