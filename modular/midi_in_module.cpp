/*
 * Advances a private copy of the block's events chunk by chunk, so the shared input list stays
 * untouched.
 */
#include "modular/midi_in_module.h"

bool MidiInModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_MIDI_INPUT) return false;
    const t_midi_input* input = args.Next<t_midi_input>();
    // A stale count would shift the new block's first chunk.
    handed_out_ = 0;
    block_events_.Clear();
    if (input) {
        for (uint64_t i = 0; i < input->events.Count(); ++i) block_events_.AddEvent(input->events.GetConst(i));
    }
    return true;
}

MidiEventList* MidiInModule::TakeBlockEvents(uint32_t frames) noexcept {
    if (handed_out_ != 0 && block_events_.Count() > 0) block_events_.Advance(handed_out_);
    handed_out_ = frames;
    return &block_events_;
}

