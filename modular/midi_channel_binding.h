#pragma once
// How a record that reads one channel tracker of the synth's MIDI input
// chooses, follows and changes its channel. The record's state begins with a
// MidiChannelBinding; midi_channel_binding_install() fills the record's
// accepts, attach (with attach_midi), get-channel (aux_query_2) and
// set-channel (aux_query_1) slots with operations over it.
//
// Channel numbers exchanged with the engine and scripts are 1..17: 1..16 the
// MIDI channels, 17 the omni tracker that every channel feeds.
#include <cstdint>

#include "modular/midi_event.h"
#include "modular/taken_range.h"

struct t_module;

// The channel word as Choose takes it (and the module reference shows it):
// 0 follows the synth's channel, 1..16 name one, 17 the omni tracker.
constexpr TakenRange kMidiChannelWord{.what = "MIDI channel",
                                      .min = 0,
                                      .max = kMidiTrackers,
                                      .clamped = true,
                                      .note = "0 follows the synth's channel, and so does 1 (the graph writes the "
                                              "block size before the words), 17 hears every channel"};

// The voice-count word of a keyboard with `most` voices at most: a count
// beyond is taken as the nearer end, with a message.
constexpr TakenRange VoiceCountWord(int32_t most) {
    return {.what = "number of voices", .min = 1, .max = static_cast<double>(most), .clamped = true};
}
struct time_saver_set;

struct MidiChannelBinding {
    t_midi_input* midi_in = nullptr;
    bool follow_input = true;  // the channel follows the input's channel (or omni)
    int32_t channel = 0;       // tracker index 0..16
    // The tracker whose use the engine counted for this record, on
    // `counted_in`: the one Accepts named when that input was first
    // attached (the engine counts each new input once, before its first
    // attach). A following record reads another one, so a channel change
    // must release this one, not `channel`.
    int32_t counted = -1;
    const t_midi_input* counted_in = nullptr;
    // Keyboards: samples since the block start, and the next note event of
    // the tracker not read yet; every attach of the input resets both.
    uint32_t frame_counter = 0;
    int32_t event_cursor = 0;
    // Polyphonic keyboards take the per-voice time-saver groups as well.
    bool takes_time_savers = false;
    time_saver_set* time_savers = nullptr;

    // From the construction words: `second` is the word after the rate (the
    // graph writes the block size there), `number` the channel number 0..17.
    // With a second word other than 1, channel number 1 means "follow" as 0
    // does. Numbers outside kMidiChannelWord are limited (with a message
    // naming `factory`).
    void Choose(const char* factory, int32_t second, int32_t number) noexcept;

    int32_t Accepts(int32_t kind) const noexcept;
    void AttachInput(t_midi_input* input, uint32_t start_frame) noexcept;
    int32_t ChannelNumber() const noexcept { return channel + 1; }
    // A channel chosen by number: following stops, and the counted tracker
    // use moves to the new channel while an input is attached. Numbers
    // outside 1..17 are limited.
    void SetChannelNumber(int32_t number) noexcept;
    // The tracker to read now; null without an input or a tracker. Inline:
    // keyboards ask every chunk.
    const t_midi_channel_state* Tracker() const noexcept {
        if (!midi_in || channel < 0 || channel >= kMidiTrackers) return nullptr;
        return midi_in->trackers[channel];
    }
};

// Fills the four slots; the record's state must begin with a MidiChannelBinding.
void midi_channel_binding_install(t_module* m) noexcept;
