/*
 * Runs a signal through six filter bands in turn and scales it by a main gain. Process hands new
 * settings to the followers and the pending fields; Tick, run when the control clock is due, moves
 * them into use and redesigns the bands they affect. Splitting pending from used values keeps
 * switches and filter types from changing between ticks.
 */
#include "modules/effect_library/dsp/big_eq.h"

#include <cmath>

namespace qvn::effect_library {

using effects::BandShape;
using qvn::ControlClock;

void BigEqualizer::ClearAll() noexcept {
    for (effects::BandState& s : state_) s.Clear();
}

void BigEqualizer::Reset() noexcept {
    ClearAll();
    // Marking the settings as loaded makes the next block take them at once instead of gliding
    // from old values.
    clock_.MarkChanged(true);
}

void BigEqualizer::Design(int b) noexcept {
    static constexpr BandShape kShapes[] = {BandShape::kLowShelf, BandShape::kHighPass, BandShape::kPeak,
                                            BandShape::kLowPass, BandShape::kHighShelf};
    // Types count from 1 and the table from 0, so type 3 picks kPeak. Type 0 and values out of
    // range give a flat band.
    const int32_t type = type_used_[b];
    if (type < 1 || type > 5) {
        band_[b] = effects::CookbookBand{};  // flat
        return;
    }
    band_[b].Design(kShapes[type - 1], rate_, follower_[b][kFreq].Value(), follower_[b][kGain].Value(),
                    follower_[b][kQ].Value());
}

void BigEqualizer::Tick() noexcept {
    const bool all = clock_.TakeFirstTick();
    bool moved[kBands][3];
    // Tick stands left of the "or" so that it runs on the first tick too; the other way round it
    // would be skipped and the follower would not step.
    for (int b = 0; b < kBands; ++b)
        for (int k = 0; k < 3; ++k) moved[b][k] = follower_[b][k].Tick() || all;
    const bool main_moved = main_.Tick() || all;
    const bool on_off_moved = on_off_.Tick() || all;
    if (on_off_moved && on_off_.Value() == 0.0f) ClearAll();
    for (int b = 0; b < kBands; ++b) {
        const bool on_changed = all || on_pending_[b] != on_used_[b];
        const bool type_changed = all || type_pending_[b] != type_used_[b];
        on_used_[b] = on_pending_[b];
        type_used_[b] = type_pending_[b];
        if (on_changed) state_[b].Clear();
        // Does not look at the band's switch, so a band that is off stays designed for its
        // settings and is ready when switched on.
        if (type_changed || moved[b][kGain] || moved[b][kFreq] || moved[b][kQ]) {
            if (type_changed) state_[b].Clear();
            Design(b);
        }
    }
    // Decibels to a factor, 2^(dB * 0.1660964): 6 dB gives about 2.
    if (main_moved) main_gain_ = std::exp2(main_.Value() * 0.1660964f);
    const bool memory_changed = all || memory_pending_ != memory_used_;
    memory_used_ = memory_pending_;
    if (memory_changed) ClearAll();
}

void BigEqualizer::Process(const float* in, float* out, int32_t n, const BigEqSettings& s) noexcept {
    if (clock_.Changed()) {
        for (int b = 0; b < kBands; ++b) {
            type_pending_[b] = s.type[b];
            on_pending_[b] = s.on[b];
        }
        memory_pending_ = s.memory;
    }
    const ControlClock::Start start = clock_.BeginBlock();
    for (int b = 0; b < kBands; ++b) {
        qvn::StartFollower(start, follower_[b][kGain], s.gain[b]);
        qvn::StartFollower(start, follower_[b][kFreq], s.freq[b]);
        qvn::StartFollower(start, follower_[b][kQ], s.q[b]);
    }
    qvn::StartFollower(start, main_, s.main_gain);
    qvn::StartFollower(start, on_off_, s.on_off);
    for (int32_t i = 0; i < n; ++i) {
        // A due tick comes before the sample, so the sample already uses the new coefficients.
        if (clock_.TickDue()) Tick();
        clock_.EndFrame();
        // Read before out[i] is written, which lets both arrays be the same.
        float x = in[i];
        for (int b = 0; b < kBands; ++b)
            if (on_used_[b] != 0) x = effects::RunBand(band_[b], state_[b], x);
        out[i] = x * main_gain_;
    }
    for (effects::BandState& st : state_) effects::KeepFinite(st);
}

}  // namespace qvn::effect_library
