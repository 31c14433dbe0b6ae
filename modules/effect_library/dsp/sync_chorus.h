#pragma once
// The modulated stereo delay of "zb_sync_chorus": two 32768-sample lines read
// through four-point Lagrange interpolation at positions swept by an LFO
// whose phase ramp is locked to a pulse clock (internal, from a tempo, or
// pulses on the first input), so one cycle spans a whole number of pulses.
// Modes: 0 stereo flanger, 1 two-tap stereo chorus, 2 dual flanger/vibrato
// (any other mode runs as 1). Read positions always stay behind the write
// position, inside the lines.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modular/zeroed_buffer.h"

#include "parameters/smooth_var.h"

namespace qvn::effect_library {

// The ramps the kernel reads and steps: each setting and its modulation.
struct SyncChorusControls {
    t_smooth_var *mix, *mix_mod, *spread, *spread_mod, *depth, *depth_mod, *feedback, *feedback_mod;
};

class SyncChorus {
public:
    static constexpr int32_t kLineSize = 32768;
    static constexpr int32_t kMask = kLineSize - 1;
    // The longest base delay that keeps the swept taps inside the lines.
    static constexpr int32_t kMaxDelaySamples = 23000;

    void Init(float sample_rate);
    // Control side, once the chorus is about to run: its lines resident,
    // their contents unchanged (see ZeroedBuffer::MakeResident).
    void MakeResident() noexcept {
        left_.MakeResident();
        right_.MakeResident();
    }
    // The lines' resident bytes; for checks.
    size_t ResidentBytes() const { return left_.ResidentBytes() + right_.ResidentBytes(); }
    void SetSampleRate(float rate) noexcept;

    // Tempo in beats per minute of the internal clock; 0 or below (or NaN)
    // stops it.
    void SetTempo(float bpm) noexcept;
    // Clock pulses per LFO cycle (at least 1).
    void SetCyclePulses(int32_t pulses) noexcept { cycle_pulses_ = pulses < 1 ? 1 : pulses; }
    void SetClockSource(int32_t source) noexcept { source_ = source; }
    // A new delay (seconds) around the running read base, or (restart) from
    // the line start.
    void SetDelay(float seconds, bool restart) noexcept;
    void SetMode(int32_t mode) noexcept { mode_ = mode; }
    void SetCompensation(bool on) noexcept { compensation_ = on; }
    // Clears the lines; the clock and LFO keep their state.
    void Reset() noexcept;

    void Process(const float* clock, const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t n,
                 const SyncChorusControls& c) noexcept;

    float HalfPeriod() const noexcept { return half_period_; }
    int32_t CyclePulses() const noexcept { return cycle_pulses_; }
    int32_t DelaySamples() const noexcept { return delay_; }
    float Phase() const noexcept { return phase_; }
    float Increment() const noexcept { return increment_; }
    // The quintic close to sin(2 pi x) of the sweep.
    static float Lfo(float phase) noexcept;

private:
    float rate_ = 44100.0f;
    float tempo_ = 120.0f;
    float half_period_ = 0.0f;
    int32_t source_ = 1;
    int32_t cycle_pulses_ = 1440;
    int32_t mode_ = 0;
    bool compensation_ = false;
    float delay_seconds_ = 0.04f;
    int32_t delay_ = 0, delay42_ = 0;
    // Zeroed at Init without being touched, and cleared only once written:
    // a chorus that never runs (the multi-effect's choruses while another
    // effect is chosen) keeps them off its resident memory.
    ZeroedBuffer<float> left_, right_;
    bool written_ = false;
    int32_t w_ = 0, r_ = 0, q_ = 0;
    float y_l_ = 0.0f, y_r_ = 0.0f;
    float counter_ = 0.0f, gate_ = 0.0f;
    int32_t gate_state_ = 0, pulse_count_ = 0, since_edge_ = 0;
    float phase_ = 0.0f, increment_ = 0.0f;
};

}  // namespace qvn::effect_library
