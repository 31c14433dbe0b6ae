/*
 * Ties a record to one channel tracker of the MIDI input through C-style callbacks that forward to
 * the binding at the start of its state. Choose sets the starting channel, the engine asks Accepts
 * which tracker to count a use of, and the attaches then hand over the input and rewind the
 * reading position. A later channel change moves the counted use along with the channel.
 */
#include "modular/midi_channel_binding.h"

#include <cstdarg>
#include <cstdio>

#include "modular/module.h"

namespace {

MidiChannelBinding& BindingOf(t_module* m) { return *module_state_as<MidiChannelBinding>(m); }

int32_t AcceptsCallback(t_module* m, int32_t kind) { return BindingOf(m).Accepts(kind); }

int32_t AttachCallback(t_module* m, int32_t kind, ...) {
    MidiChannelBinding& b = BindingOf(m);
    // Refused kinds return before any variable argument is read, because their argument types are
    // not known here.
    if (kind != ATTACH_MIDI_INPUT && !(kind == ATTACH_POLY_TIME_SAVERS && b.takes_time_savers)) return 0;
    va_list args;
    va_start(args, kind);
    if (kind == ATTACH_POLY_TIME_SAVERS) {
        b.time_savers = reinterpret_cast<time_saver_set*>(va_arg(args, intptr_t));
        va_end(args);
        return 1;
    }
    auto* input = reinterpret_cast<t_midi_input*>(va_arg(args, intptr_t));
    const intptr_t start = va_arg(args, intptr_t);
    va_end(args);
    // A negative start frame is taken as 0; the cast alone would turn it into a huge offset.
    b.AttachInput(input, start > 0 ? static_cast<uint32_t>(start) : 0u);
    return 1;
}

void AttachMidiCallback(t_module* m, t_midi_input* input) { BindingOf(m).AttachInput(input, 0); }

int32_t GetChannelCallback(t_module* m) { return BindingOf(m).ChannelNumber(); }

int32_t SetChannelCallback(t_module* m, int32_t number) {
    BindingOf(m).SetChannelNumber(number);
    return 0;
}

int32_t Limit(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void MidiChannelBinding::Choose(const char* factory, int32_t second, int32_t number) noexcept {
    number = static_cast<int32_t>(clamp_taken(factory, kMidiChannelWord, number));
    // With a block size of 64 as the second word, number 1 becomes 0 and follows, while 2 gives
    // tracker 1.
    if (second != 1 && number == 1) number = 0;
    follow_input = number == 0;
    channel = number == 0 ? 0 : number - 1;
}

int32_t MidiChannelBinding::Accepts(int32_t kind) const noexcept {
    // Tracker index plus one, so channel 0 answers 1 and stays distinct from the 0 that means
    // refused.
    return kind == ATTACH_MIDI_INPUT ? channel + 1 : 0;
}

void MidiChannelBinding::AttachInput(t_midi_input* input, uint32_t start_frame) noexcept {
    // The engine counts a use of the tracker Accepts named just before it
    // first attaches an input; the attaches of every block repeat the input,
    // and a block without one leaves the counted use where it is.
    if (input && input != counted_in) {
        counted = Limit(channel, 0, kMidiTrackers - 1);
        counted_in = input;
    }
    midi_in = input;
    // Asked again at every attach, so a following record picks up a changed input channel or omni
    // switch.
    if (input && follow_input) channel = midi_input_get_omni(input) ? kMidiOmniTracker : midi_input_get_channel(input);
    channel = Limit(channel, 0, kMidiTrackers - 1);
    frame_counter = start_frame;
    event_cursor = 0;
}

void MidiChannelBinding::SetChannelNumber(int32_t number) noexcept {
    const int32_t next = Limit(number, 1, kMidiTrackers) - 1;
    // Without this the next block's attach would take the input's channel
    // again and the choice would last one block.
    follow_input = false;
    // An equal channel is not enough to stop: a follower may read tracker 5 while its use is
    // counted on 0. Choosing number 6 then still releases 0 and acquires 5.
    if (next == channel && (!midi_in || counted == channel)) return;
    if (midi_in) {
        if (counted >= 0) midi_input_release_channel(midi_in, counted);
        midi_input_acquire_channel(midi_in, next);
        counted = next;
    }
    channel = next;
}

void midi_channel_binding_install(t_module* m) noexcept {
    m->accepts = AcceptsCallback;
    m->attach = AttachCallback;
    m->attach_midi = AttachMidiCallback;
    m->aux_query_2 = GetChannelCallback;
    m->aux_query_1 = SetChannelCallback;
}
