/*
 * Keeps the transport state at both ends of a block and converts between beats, seconds, frames
 * and knob values. Each Advance first settles where the block starts, then predicts its end from
 * tempo and frame count. The host-driven port takes its start from the host when a transport is
 * set and otherwise falls back to the free-running base.
 */
#include "modular/sync_input.h"

#include <cmath>
#include <cstring>

// The thirds are the single-precision values the tempo-synced modules were
// tuned with (1/12 and 1/6 one step below the nearest float).
const float kTempoDivisionBeats[kTempoDivisionCount] = {
    0.083333328f, 0.125f, 0.1875f, 0.16666666f, 0.25f, 0.375f, 0.33333334f, 0.5f,
    0.75f,        0.6666667f, 1.0f, 1.5f,        1.3333334f, 2.0f,  3.0f,        2.6666667f,
    4.0f,         6.0f,   5.3333335f, 8.0f,      12.0f,      10.666667f, 16.0f, 24.0f,
};

CSyncInputPort::CSyncInputPort() noexcept : previous{0, 120.0f, 0.0}, current{0, 120.0f, 0.0} {}

double CSyncInputPort::AdvancedPosition(int32_t frames, float sample_rate) noexcept {
    // Bit patterns: a NaN tempo or rate is never taken for an equal one.
    const float tempo = current.tempo;
    // The initial step_frames_ of -1 matches no real block length, so the first block computes its
    // step.
    if (frames != step_frames_ || std::memcmp(&tempo, &step_tempo_, sizeof tempo) != 0 ||
        std::memcmp(&sample_rate, &step_rate_, sizeof sample_rate) != 0) {
        step_ = sync_state_step(tempo, frames, sample_rate);
        step_frames_ = frames;
        step_tempo_ = tempo;
        step_rate_ = sample_rate;
    }
    // The step is single precision but the sum is double, so small steps still count at large
    // positions.
    return current.position + static_cast<double>(step_);
}

void CSyncInputPort::Advance(int32_t frames, float sample_rate) noexcept {
    previous = current;
    current.position = AdvancedPosition(frames, sample_rate);
}

void QvnSyncInputPort::Advance(int32_t frames, float sample_rate) noexcept {
    if (!host_transport) {
        CSyncInputPort::Advance(frames, sample_rate);
        return;
    }
    previous.tempo = static_cast<float>(host_transport->tempo);
    previous.playing = host_transport->playing;
    // Reads current.position before the copy below overwrites it: with the host stopped, the block
    // starts where the last one ended.
    previous.position = host_transport->playing ? host_transport->ppqPosition : current.position;
    // The copy must come before AdvancedPosition, which works from current's tempo and position.
    current = previous;
    current.position = AdvancedPosition(frames, sample_rate);
}

// The table is not in ascending order, so the whole of it is scanned. For 0.7 beats, 0.6667 (index
// 9) is closer than 0.75 (index 8). A NaN length wins no comparison and gives 0.
int32_t tempo_division_nearest(float beats) noexcept {
    int32_t best = 0;
    float best_distance = std::fabs(beats - kTempoDivisionBeats[0]);
    for (int32_t i = 1; i < kTempoDivisionCount; ++i) {
        const float distance = std::fabs(beats - kTempoDivisionBeats[i]);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

int32_t tempo_division_from_knob(float value) noexcept {
    // The factor is 24 / 127, which cuts the knob range into 24 equal bands: 64 scales to about
    // 12.09 and selects 12.
    const float scaled = value * 0.18897638f;
    // Limit before converting: NaN and huge values have no integer form.
    if (!(scaled >= 1.0f)) return 0;
    // The top value 127 scales to about 24, one past the last index.
    if (scaled >= 23.0f) return 23;
    return static_cast<int32_t>(scaled);
}

// A band is 127 / 24 wide and the offset is half of that, so converting back returns the same
// index: 12 gives about 66.15, which scales to 12.5.
float tempo_division_to_knob(int32_t index) noexcept { return static_cast<float>(index) * 5.291667f + 2.6458335f; }

float beats_to_seconds(const t_sync_state* state, float beats) noexcept {
    return state ? beats * 60.0f / state->tempo : 0.0f;
}

double sync_state_advance(const t_sync_state* state, int32_t frames, float sample_rate) noexcept {
    if (!state) return 0.0;
    // For example, 480 frames at 120 beats per minute and 48000 Hz add 0.02 beats.
    return state->position + static_cast<double>(sync_state_step(state->tempo, frames, sample_rate));
}
