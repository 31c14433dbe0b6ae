/*
 * Simulates two pickups by summing delayed reads of two wave signals and filtering each sum with a
 * resonant low-pass. Process writes both waves into rings, runs the selected pickups over them and
 * mixes the results. At control ticks it redesigns filters whose followers moved and calls
 * PlaceTaps when position, coil type, selector or fundamental differ from those last placed.
 * Between placements the taps step along with the write index, so their delays stay constant.
 */
#include "modules/effect_library/dsp/guitar_pickup.h"

#include <cmath>

namespace qvn::effect_library {
namespace {
constexpr int32_t kMask = GuitarPickup::kRing - 1;
constexpr float kHumbuckerHalfSpan = 0.016f;  // of the string's length
// About 1 / sqrt(2), so two unrelated signals of equal power add up to the power of one.
constexpr float kBothGain = 0.7072136f;
}  // namespace

void GuitarPickup::SetSemitoneOffset(float semitones) noexcept {
    // Twelve semitones double the frequency: 12 gives 523.25 Hz. The taps follow at the next
    // control tick, where Process compares f_ref_ with the placed value.
    f_ref_ = std::exp2(semitones * 0.083333336f) * 261.625f;
}

void GuitarPickup::Reset() noexcept {
    clock_.MarkChanged(true);
    ring_a_.fill(0.0f);
    ring_b_.fill(0.0f);
    for (Pickup& p : pickups_) p.s1 = p.s2 = 0.0f;
}

void GuitarPickup::Pickup::Design(float frequency, float q, float rate) noexcept {
    const float w = 6.2831855f * frequency / rate;
    const float alpha = std::sin(w) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    const float c = std::cos(w);
    // Run applies g to the sum s2 + 2 s1 + v, which gives unity gain at 0 Hz.
    g = (1.0f - c) / (2.0f * a0);
    a1 = -2.0f * c / a0;
    a2 = (1.0f - alpha) / a0;
}

float GuitarPickup::Pickup::Run(const float* ring_a, const float* ring_b, bool humbucker) noexcept {
    // Taps 0 and 1 belong to the coil at pa, taps 2 and 3 to the one at pb; a single coil needs
    // only the first pair.
    float s = ring_b[taps[0]] + ring_a[taps[1]];
    if (humbucker) s += ring_a[taps[2]] + ring_b[taps[3]];
    const float v = s - (a1 * s1 + a2 * s2);
    const float y = (s2 + 2.0f * s1 + v) * g;
    s2 = s1;
    s1 = v;
    // Steps with write_ in Process, so Run must be called exactly once per frame for the delays to
    // hold.
    for (int32_t& t : taps) t = (t + 1) & kMask;
    return y;
}

void GuitarPickup::PlaceTaps(Pickup& p, float position) noexcept {
    const float pa = humbucker_ ? position - kHumbuckerHalfSpan : position;
    const float pb = humbucker_ ? position + kHumbuckerHalfSpan : position;
    // Half a period in seconds; times the rate, it is the delay in frames for a position of 1.
    const float c = 1.0f / (2.0f * f_ref_);
    const float n = rate_;
    // A fundamental sent far out of range (or to 0 Hz) leaves the delays
    // inside the ring instead of overflowing the conversion.
    const auto delay = [](float frames) {
        // The comparisons also turn a NaN into 0, such as 0 times infinity when a single coil
        // meets a fundamental of 0 Hz.
        return frames >= 0.0f && frames < static_cast<float>(kRing) ? static_cast<int32_t>(frames) : 0;
    };
    // Wave a reaches a coil at x after pb + x and wave b after pb - x, in half periods. At 44100
    // Hz, 261.625 Hz and position 0.25, a half period is 84.28 frames: a single coil gets delays 0
    // and 42, a humbucker 2, 42, 44 and 0.
    p.taps[0] = (write_ - delay((pb - pa) * n * c)) & kMask;
    p.taps[1] = (write_ - delay((pb + pa) * n * c)) & kMask;
    p.taps[2] = (write_ - delay(2.0f * n * pb * c)) & kMask;
    p.taps[3] = write_ & kMask;
}

void GuitarPickup::Process(const float* a, const float* b, float* out, int32_t n, const Settings& s) noexcept {
    using qvn::ControlClock;
    const ControlClock::Start start = clock_.BeginBlock();
    if (start != ControlClock::Start::kNone) {
        humbucker_ = s.humbucker;
        selector_ = s.selector;
        position1_ = s.position1;
        position2_ = s.position2;
    }
    qvn::StartFollower(start, frequency1_, s.frequency1);
    qvn::StartFollower(start, q1_, s.q1);
    qvn::StartFollower(start, frequency2_, s.frequency2);
    qvn::StartFollower(start, q2_, s.q2);
    qvn::StartFollower(start, trim2_, s.trim2_db);
    const bool first_pickup = selector_ == kNeck || selector_ == kBoth;
    const bool second_pickup = selector_ == kBoth || selector_ == kBridge;
    const float both = selector_ == kBoth ? kBothGain : 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        if (clock_.TickDue()) {
            const bool all = clock_.TakeFirstTick();
            // Both ticks are separate initialisers, so neither follower can be skipped by a short
            // circuit.
            const bool f1 = frequency1_.Tick(), q1 = q1_.Tick();
            const bool f2 = frequency2_.Tick(), q2 = q2_.Tick();
            if (f1 || q1 || all) pickups_[0].Design(frequency1_.Value(), q1_.Value(), rate_);
            if (f2 || q2 || all) pickups_[1].Design(frequency2_.Value(), q2_.Value(), rate_);
            // Tick stands left of the || so that the follower advances on the first tick too.
            if (trim2_.Tick() || all) trim_gain_ = std::exp2(trim2_.Value() * 0.1660964f);
            // A new fundamental moves the taps too, so the pickups stay where they are on the string.
            if (all || humbucker_ != placed_humbucker_ || selector_ != placed_selector_ ||
                position1_ != placed_position1_ || position2_ != placed_position2_ || f_ref_ != placed_reference_) {
                PlaceTaps(pickups_[0], position1_);
                PlaceTaps(pickups_[1], position2_);
                placed_humbucker_ = humbucker_;
                placed_selector_ = selector_;
                placed_position1_ = position1_;
                placed_position2_ = position2_;
                placed_reference_ = f_ref_;
            }
        }
        // Written before the pickups run, because a tap with delay 0 reads this very frame.
        ring_a_[write_] = a[i];
        ring_b_[write_] = b[i];
        // A pickup that is switched out is not run and its taps stand still while write_ moves on,
        // which is why a change of selector must place the taps again.
        const float y1 = first_pickup ? pickups_[0].Run(ring_a_.data(), ring_b_.data(), humbucker_) * both : 0.0f;
        const float y2 = second_pickup ? pickups_[1].Run(ring_a_.data(), ring_b_.data(), humbucker_) * both : 0.0f;
        write_ = (write_ + 1) & kMask;
        out[i] = y2 * trim_gain_ + y1;
        clock_.EndFrame();
    }
    // A bad sample still in a ring can upset a filter again in a later block, until it is
    // overwritten after 4096 frames.
    for (Pickup& p : pickups_)
        if (!std::isfinite(p.s1) || !std::isfinite(p.s2)) p.s1 = p.s2 = 0.0f;
}

}  // namespace qvn::effect_library
