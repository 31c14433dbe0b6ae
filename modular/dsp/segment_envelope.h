#pragma once
// Multi-segment envelope: segments ramp linearly or exponentially to a level
// in a given time, with one sustain point, an optional loop, level and time
// modulation through per-segment sensitivities, legato or retriggered starts,
// free running and hold-at-end. The owner calls SetGate once per sample.
//
// Segments are added during set-up (the only allocation); everything after
// that runs on the audio thread without allocating.
#include <cstddef>
#include <cstdint>
#include <vector>

class SegmentEnvelope {
public:
    struct Segment {
        int32_t curve = 0;         // 1 is exponential, anything else linear
        bool sustain = false;      // informational: the envelope works from its sustain index
        float level = 0.0f;
        float time = 0.0f;         // seconds
        float level_sensitivity = 0.0f;
        float time_sensitivity = 0.0f;
        bool enabled = true;       // a skipped too-short segment passes its level on only when enabled

        // Starts the envelope's ramp toward this segment's (modulated) level.
        void Start(SegmentEnvelope& env, float level_mod, float time_mod) const noexcept;
    };

    static constexpr int32_t kExponentialCurve = 1;

    SegmentEnvelope() = default;
    SegmentEnvelope(const SegmentEnvelope&) = delete;
    SegmentEnvelope& operator=(const SegmentEnvelope&) = delete;
    SegmentEnvelope(SegmentEnvelope&&) = default;  // owners may keep envelopes in containers
    SegmentEnvelope& operator=(SegmentEnvelope&&) = default;

    // Set-up. False for a negative or NaN time. Only the first segment added
    // with sustain true becomes the sustain point.
    bool AddSegment(float level, float time, int32_t curve, bool sustain);

    // Out-of-range (including negative) indexes are ignored. Level and time
    // changes of the running segment retarget or rescale its ramp.
    void SetSegmentLevel(int32_t index, float level) noexcept;
    void SetSegmentTime(int32_t index, float time) noexcept;
    void SetSegmentLevelSensitivity(int32_t index, float value) noexcept;
    void SetSegmentTimeSensitivity(int32_t index, float value) noexcept;
    void SetSegmentCurve(int32_t index, int32_t curve) noexcept;
    void SetSegmentEnabled(int32_t index, bool enabled) noexcept;

    // Loops from segment `start` up to, not including, `end`. (-1, -1), a
    // negative start or an end past the segment count clear the loop.
    void SetLoop(int32_t start, int32_t end) noexcept;

    // Stops at value 0; segments, sustain point, loop and flags stay.
    void Reset() noexcept;

    // Handles a rising or falling gate, then runs `count` samples. Returns the
    // value after the gate handling, before those samples: owners calling once
    // per sample with count 1 see the state one sample late.
    float SetGate(bool gate, float level_mod, float time_mod, uint32_t count) noexcept;

    // Finishes the current segment and starts the next one (looping, skipping
    // too-short segments, stopping at the sustain point or loop end).
    void NextSegment(bool gate, float level_mod, float time_mod) noexcept;

    float value() const noexcept { return value_; }
    float target() const noexcept { return target_; }
    int32_t current_index() const noexcept { return current_index_; }
    int32_t remaining() const noexcept { return remaining_; }
    int32_t sustain_index() const noexcept { return sustain_index_; }
    int32_t loop_start() const noexcept { return loop_start_; }
    int32_t loop_end() const noexcept { return loop_end_; }
    int32_t segment_count() const noexcept { return static_cast<int32_t>(segments_.size()); }
    const Segment& segment(int32_t index) const noexcept { return segments_[static_cast<size_t>(index)]; }
    bool start_pending() const noexcept { return start_pending_; }

    // Owner settings, written directly.
    float sample_rate = 44100.0f;
    float test_sample_rate = 44100.0f;  // for the too-short test; owners keep it equal to sample_rate
    float start_level = 0.0f;           // where a fresh gate starts
    bool retrigger = false;             // a new gate first glides from the present value to start_level
    float retrigger_time = 0.0f;        // seconds
    bool free_run = false;              // ignore the falling gate, never hold, always loop
    bool hold_at_end = false;           // a release with nothing to play freezes the value

private:
    bool LongEnough(const Segment& s) const noexcept { return s.time * test_sample_rate >= 1.0f; }
    bool LoopSet() const noexcept { return loop_start_ >= 0 && loop_end_ >= 0; }
    void Sample(bool gate, float level_mod, float time_mod) noexcept;
    void RisingGate(float level_mod, float time_mod) noexcept;
    void FallingGate(float level_mod, float time_mod) noexcept;
    void Stop(float at) noexcept;  // no ramp, value and target at `at`
    void AimExponential(float level, float samples) noexcept;

    float value_ = 0.0f;
    float ramp_time_ = 0.0f;  // scaled seconds of the running ramp; 0 when none runs
    float target_ = 0.0f;
    float linear_step_ = 0.0f;
    float exp_aim_ = 0.0f;    // exponential ramps head beyond the target to arrive on time
    float exp_k_minus_one_ = 0.0f;
    float exp_k_ = 0.0f;
    int32_t remaining_ = 0;
    bool linear_ = true;
    std::vector<Segment> segments_;
    int32_t sustain_index_ = -1;
    int32_t loop_start_ = -1;
    int32_t loop_end_ = -1;
    int32_t current_index_ = -1;
    bool previous_gate_ = false;
    bool release_armed_ = false;
    float level_mod_ = 0.0f;  // modulation of the last segment started by advancing
    float time_mod_ = 0.0f;
    bool start_pending_ = false;
};
