#pragma once
// The synth's sync input: whether the host's transport runs, its tempo and
// where it is, at the start and at the (predicted) end of the current block.
// Modules that accept attach kind 8 receive the port when the synth starts.
// CSyncInputPort runs free at its own tempo; QvnSyncInputPort copies the
// host's transport at every block. Beside it, the 24 note-length divisions a
// synchronised knob selects from and the conversions between beats, seconds
// and frames.
//
// The owner advances the port once per block on the audio thread before the
// synth processes the block; modules only read it.
#include <cstdint>

#include "modular/transport_info.h"

struct t_sync_state {
    uint8_t playing;
    float tempo;      // beats per minute
    double position;  // in beats (quarter notes of the host's transport)
};

class CSyncInputPort {
public:
    CSyncInputPort() noexcept;
    virtual ~CSyncInputPort() = default;

    virtual bool IsHostDriven() const noexcept { return false; }
    virtual bool FollowsHost() const noexcept { return IsHostDriven(); }
    // previous = current, then current moves on by `frames` at its tempo.
    virtual void Advance(int32_t frames, float sample_rate) noexcept;

    t_sync_state previous;  // the start of the block last advanced
    t_sync_state current;   // its end

protected:
    // current.position moved on by `frames` at current.tempo, as
    // sync_state_advance does; the step is worked out again only when the
    // frames, the tempo or the rate differ from the last block's.
    double AdvancedPosition(int32_t frames, float sample_rate) noexcept;

private:
    int32_t step_frames_ = -1;
    float step_tempo_ = 0.0f;
    float step_rate_ = 0.0f;
    float step_ = 0.0f;
};

class QvnSyncInputPort : public CSyncInputPort {
public:
    bool IsHostDriven() const noexcept override { return true; }
    // With a host transport: previous takes the host's tempo and playing flag,
    // and its position while the host plays (else where the last block
    // ended); current is previous moved on by `frames`. Without one, as the base.
    void Advance(int32_t frames, float sample_rate) noexcept override;

    const TransportInfo* host_transport = nullptr;  // set by the owner before every advance
};

constexpr int kTempoDivisionCount = 24;
// The division lengths in beats, index 0 (1/12) to 23 (24).
extern const float kTempoDivisionBeats[kTempoDivisionCount];

// The index of the division nearest to a length in beats; ties keep the lower index.
int32_t tempo_division_nearest(float beats) noexcept;
// The division a 0..127 control value selects, 0..23.
int32_t tempo_division_from_knob(float value) noexcept;
// The control value in the middle of a division's band.
float tempo_division_to_knob(int32_t index) noexcept;
float beats_to_seconds(const t_sync_state* state, float beats) noexcept;
// The state's position moved on by `frames` at its tempo (the step computed
// in single precision).
double sync_state_advance(const t_sync_state* state, int32_t frames, float sample_rate) noexcept;
inline float sync_state_step(float tempo, int32_t frames, float sample_rate) noexcept {
    return static_cast<float>(frames) * tempo / (sample_rate * 60.0f);
}
