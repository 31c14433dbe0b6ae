// MIDI file players; see midi_file_player.h.
#include "modules/keyboard/midi_file_player.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modules/keyboard/dsp/midi_file_reader.h"
#include "modules/keyboard/transport_clock.h"
#include "platform/os.h"

namespace qvn::keyboard {

namespace {

// Limits the value to the parameter's own range and marks it changed. Sending it to the host is a
// separate step, done by Post.
void SetPlain(DirectParameter& p, float v) {
    v = v < p.min ? p.min : (v > p.max ? p.max : v);
    p.value = v;
    p.changed = true;
}

// The buffer holds any 32-bit integer printed with a bare %d: at most 11 characters and the
// terminator.
void SetText(StringParameter& p, const char* format, int value) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, format, value);
    p.SetStringValue(text, n > 0 ? static_cast<size_t>(n) : 0);  // within the reserved room
}

}  // namespace

// ---- shared -----------------------------------------------------------------------------------------

bool MidiFilePlayerBase::ReadFile(MidiSequence& sequence, const uint8_t* bytes, size_t length) {
    // Assumes 4/4 until the file says otherwise: the second argument is a power of two, as in the
    // MIDI file's own time signature event, so 2 means a quarter note. A failed read clears the
    // sequence, so that a partly parsed file is never played.
    MidiFileReader reader(sequence);
    reader.SetTimeSignature(4, 2, 24, 8);
    const bool ok = reader.Read(bytes, length);
    if (!ok) sequence.Clear();
    return ok;
}

void MidiFilePlayerBase::DeclareDisplays() {
    clock_source_.Init(kClockSource, 1, "clock_source", "Internal", "External", nullptr);
    tempo_display_.Init(kTempoDisplay, -kUnboundedParameter, kUnboundedParameter, 120.0f, "tempo_bpm_display_float");
    numerator_display_.Init(kNumeratorDisplay, 1.0f, 64.0f, 4.0f, "tempo_numerator_display_float");
    denominator_display_.Init(kDenominatorDisplay, 1.0f, 64.0f, 4.0f, "tempo_denominator_display_float");
    bar_display_.Init(kBarDisplay, -kUnboundedParameter, kUnboundedParameter, 1.0f, "current_bar_float");
    beat_display_.Init(kBeatDisplay, -kUnboundedParameter, kUnboundedParameter, 1.0f, "current_beat_float");
}

void MidiFilePlayerBase::TakeTiming(const MidiSequence& sequence) {
    const MidiInitialTempo t = sequence.InitialTempo();
    const float rate = static_cast<float>(GetSampleRate());
    // Two half periods make one pulse, and 240 pulses make a quarter note. At 48000 Hz and 120 BPM
    // this is 48000 * 30 / (240 * 120) = 50 samples, so a pulse comes every 100 samples.
    half_period_ = rate * 30.0f / (static_cast<float>(kPulsesPerQuarter) * t.bpm);
    // The next wave edge rises: the first pulse comes at once.
    clock_counter_ = half_period_ - static_cast<float>(clock_state_);
    // Cleared after the counter was set from its old value: the next sample then completes a half
    // period and flips the state to 1, which Pulse reports.
    clock_state_ = 0;
    division_ = sequence.division;
    length_ = sequence.length;
    const uint32_t denominator = t.denominator > 0 ? static_cast<uint32_t>(t.denominator) : 4u;
    // Converts ticks per quarter note to ticks per beat: a division of 96 in 6/8 gives 96 * 4 / 8
    // = 48. The floor of 1 below protects the divisions in UpdateBarAndBeat.
    ticks_per_beat_ = division_ * 4u / denominator;
    if (ticks_per_beat_ == 0) ticks_per_beat_ = 1;
    beats_per_bar_ = t.numerator > 0 ? static_cast<uint32_t>(t.numerator) : 1u;
    SetPlain(tempo_display_, t.bpm);
    SetPlain(numerator_display_, static_cast<float>(t.numerator));
    SetPlain(denominator_display_, static_cast<float>(t.denominator));
    post_displays_ = true;
    send_all_notes_off_ = true;
}

// Must run once for each sample, even while stopped, because both branches carry state from one
// sample to the next. The internal clock reports only the rising half of its square wave.
bool MidiFilePlayerBase::Pulse(uint32_t frame) noexcept {
    if (clock_source_.Index() == 0) {
        clock_counter_ += 1.0f;
        if (clock_counter_ < half_period_) return false;
        // Subtracting the half period instead of zeroing the counter carries the fraction over, so
        // a half period such as 45.9375 samples doesn't drift.
        clock_counter_ -= half_period_;
        clock_state_ ^= 1;
        return clock_state_ == 1;
    }
    // An unconnected clock input reads as 0 and gives no pulses. A pulse needs a crossing of 0.5
    // from below, so a level that stays high counts once.
    const float* in = GetInput(1);
    const float v = in ? in[frame] : 0.0f;
    const bool rising = v >= 0.5f && previous_clock_ < 0.5f;
    previous_clock_ = v;
    return rising;
}

void MidiFilePlayerBase::Post(Parameter& p) noexcept {
    const t_module* m = GetHostModule();
    if (m && m->saved) PostParameter(&p);
}

void MidiFilePlayerBase::PostDisplays() noexcept {
    Post(tempo_display_);
    Post(numerator_display_);
    Post(denominator_display_);
    Post(bar_display_);
    Post(beat_display_);
}

// Bar and beat are kept from zero and displayed from one. The values are set but not posted; the
// caller does that.
void MidiFilePlayerBase::SetBarAndBeat(uint32_t bar, uint32_t beat) noexcept {
    bar_ = bar;
    beat_ = beat;
    SetPlain(bar_display_, static_cast<float>(bar + 1));
    SetPlain(beat_display_, static_cast<float>(beat + 1));
}

void MidiFilePlayerBase::UpdateBarAndBeat() noexcept {
    // Example with 96 ticks per beat and 4 beats per bar: position 480 is 5 whole beats, so beat 1
    // of bar 1, displayed as beat 2 of bar 2.
    const uint32_t beats = position_ / ticks_per_beat_;
    const uint32_t beat = beats % beats_per_bar_;
    if (beat != beat_) {
        beat_ = beat;
        SetPlain(beat_display_, static_cast<float>(beat + 1));
        Post(beat_display_);
    }
    // At or past the end the bar falls back to 0, the first bar. A display is posted only when its
    // number changes, which keeps host traffic low.
    const uint32_t bar = position_ < length_ ? beats / beats_per_bar_ : 0;
    if (bar != bar_) {
        bar_ = bar;
        SetPlain(bar_display_, static_cast<float>(bar + 1));
        Post(bar_display_);
    }
}

void MidiFilePlayerBase::Output(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2) noexcept {
    // Frames are counted from the start of the running segment, while the event list needs them
    // from the start of the block, so the segment offset is added.
    if (MidiEventList* out = GetOutputEvents(1)) out->Add(frame + GetSegmentOffset(), status, data1, data2);
}

// Centres the pitch wheel (data bytes 0 and 64 make 8192), then zeroes channel pressure, the
// controllers and the pressure of every key.
void MidiFilePlayerBase::SendResetMessages(uint32_t frame, int mode) noexcept {
    Output(frame, 0xE0, 0, 64);
    Output(frame, 0xD0, 0, 0);
    for (int c = 1; c <= 127; ++c) {
        // Controllers 120 and 123 are the all-sound-off and all-notes-off messages, so they are
        // left out of the sweep. Mode 0 also skips 64, the sustain pedal.
        if (c == 120 || c == 123 || (c == 64 && mode == 0)) continue;
        Output(frame, 0xB0, static_cast<uint8_t>(c), 0);
    }
    for (int k = 0; k < 128; ++k) Output(frame, 0xA0, static_cast<uint8_t>(k), 0);
}

void MidiFilePlayerBase::SendAllNotesOff(uint32_t frame) noexcept { Output(frame, 0xB0, 123, 0); }

// ---- midi_file_player_2 -------------------------------------------------------------------------

void MidiFilePlayer2Module::Declare(std::istream&) {
    DeclareDisplays();
    play_.Init(kPlay, 0, "play", "Stop", "Play", nullptr);
    signature_text_.Init(kSignatureText, 32, "120 BPM, 4/4", "");
    bar_text_.Init(kBarText, 16, "1", "");
    beat_text_.Init(kBeatText, 16, "1", "");
    // Play is neither saved nor loaded, so a restored state doesn't start the player by itself.
    RegisterParameter(&play_, PARAM_NO_LOAD | PARAM_NO_SAVE);
    RegisterParameter(&clock_source_, 0);
    RegisterParameter(&signature_text_, kDisplayOnly);
    RegisterParameter(&bar_text_, kDisplayOnly);
    RegisterParameter(&beat_text_, kDisplayOnly);
    RegisterParameter(&tempo_display_, kDisplayOnly);
    RegisterParameter(&numerator_display_, kDisplayOnly);
    RegisterParameter(&denominator_display_, kDisplayOnly);
    RegisterParameter(&bar_display_, kDisplayOnly);
    RegisterParameter(&beat_display_, kDisplayOnly);
    SetOutputEvents(1);
}

bool MidiFilePlayer2Module::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_TEXT) return false;
    const auto* bytes = args.Next<const uint8_t>();
    const intptr_t length = args.NextInteger();
    if (!bytes || length < 0) {
        qvn::os::SayProblem("MidiFilePlayer2Module::Attach: no text\n");
        return false;
    }
    // Exactly four bytes are taken as a command and never as a file. "play" starts playback
    // without looping, and loop_ stays false from then on.
    if (length == 4) {
        if (std::memcmp(bytes, "play", 4) != 0) return false;
        loop_ = false;
        SetPlay(true);
        return true;
    }
    return Load(bytes, static_cast<size_t>(length));
}

bool MidiFilePlayer2Module::Load(const uint8_t* bytes, size_t length) {
    // Held through the parse and all the timing updates, so that Process sees either the old
    // sequence with its cursor and timing or the new set, never a mixture.
    qvn::ScopedCriticalSection hold(mutex_);
    // The reset goes out with the next block the player runs (the audio side
    // owns the output list).
    if (!sequence_.Empty()) load_reset_pending_ = true;
    const bool ok = ReadFile(sequence_, bytes, length);
    // The cursor is rebuilt after the parse, because it was made for the contents that ReadFile
    // has just replaced. This happens after a failed read too, over the emptied sequence.
    cursor_ = std::make_unique<MidiSequenceCursor>(sequence_);
    position_ = 0;
    TakeTiming(sequence_);
    const MidiInitialTempo t = sequence_.InitialTempo();
    char text[32];
    const int n =
        std::snprintf(text, sizeof text, "%d/%d, (%d BPM)", t.numerator, t.denominator, static_cast<int>(t.bpm));
    signature_text_.SetStringValue(text, n > 0 ? static_cast<size_t>(n) : 0);
    return ok;
}

// Calls the change handler by hand, so that a start by text primes the accumulator just as a
// parameter message does.
void MidiFilePlayer2Module::SetPlay(bool on) noexcept {
    play_.SetOldSchoolIntValue(on ? 1 : 0);
    ParameterChanged(kPlay, PARAM_CHANGED_MESSAGE);
}

void MidiFilePlayer2Module::ParameterChanged(int id, int cause) {
    if (id != kPlay || cause == PARAM_CHANGED_REGISTERED) return;
    if (Playing()) {
        // Primes the accumulator so that the first pulse already reaches a whole tick: a division
        // of 96 gives 144, and 144 + 96 = 240. Divisions of 240 and above reach one without help.
        accumulator_ = division_ < kPulsesPerQuarter ? kPulsesPerQuarter - division_ : 0;
        return;
    }
    // Messages arrive on the audio thread: never wait for a load here.
    if (mutex_.TryEnter()) {
        Rewind();
        mutex_.Leave();
    } else {
        // A load holds the mutex, so the rewind is left to the next block that gets it.
        rewind_pending_ = true;
    }
}

// Needs the mutex, since it moves the cursor. The all-notes-off is only flagged here and leaves at
// the start of a later block.
void MidiFilePlayer2Module::Rewind() noexcept {
    if (cursor_) cursor_->Rewind();
    position_ = 0;
    accumulator_ = 0;
    SetBarAndBeat(0, 0);
    bar_text_.SetStringValue("1", 1);
    beat_text_.SetStringValue("1", 1);
    Post(bar_text_);
    Post(beat_text_);
    Post(bar_display_);
    Post(beat_display_);
    post_displays_ = true;
    send_all_notes_off_ = true;
    rewind_pending_ = false;
}

void MidiFilePlayer2Module::PlayUpTo(uint32_t tick, uint32_t frame) noexcept {
    // The cursor is given tick + 1 as its limit, which would wrap to 0 for the highest tick value,
    // so that value is turned away.
    if (!cursor_ || tick == 0xFFFFFFFFu) return;
    for (;;) {
        const MidiSequenceCursor::Taken t = cursor_->NextEvent(tick + 1);
        if (!t.event) break;
        // Events of other tracks and statuses from 0xF0 up are taken from the cursor but not sent,
        // so they can't hold up the events behind them.
        if (t.track == 0 && t.event->status < 0xF0) Output(frame, t.event->status, t.event->data1, t.event->data2);
    }
}

void MidiFilePlayer2Module::Process(uint32_t frames) {
    if (!mutex_.TryEnter()) return;  // a load holds the sequence: this block stays silent
    // Comes before the flags below because Rewind sets two of them; this way its displays and its
    // all-notes-off go out in the same block.
    if (rewind_pending_) Rewind();
    if (post_displays_) {
        PostDisplays();
        Post(signature_text_);
        post_displays_ = false;
    }
    if (send_all_notes_off_) {
        SendAllNotesOff(0);
        send_all_notes_off_ = false;
    }
    if (load_reset_pending_) {
        SendResetMessages(0, 1);
        load_reset_pending_ = false;
    }
    // With nothing to play, a play request is switched back off and reported, so that the host
    // doesn't show a running player. Returning here also keeps length_ from being a zero divisor
    // further down.
    if (!cursor_ || length_ == 0) {
        if (Playing()) {
            play_.SetOldSchoolIntValue(0);
            Post(play_);
        }
        mutex_.Leave();
        return;
    }
    const float* gate = GetInput(2);
    for (uint32_t j = 0; j < frames; ++j) {
        const bool pulse = Pulse(j);
        const float g = gate ? gate[j] : 0.0f;
        // Only gate edges act: a falling one stops and rewinds, a rising one starts. A steady gate
        // leaves the play parameter free to be changed by messages or text.
        if (g < 0.5f && previous_gate_ >= 0.5f) {
            play_.SetOldSchoolIntValue(0);
            Post(play_);
            Rewind();
        } else if (g >= 0.5f && previous_gate_ < 0.5f) {
            play_.SetOldSchoolIntValue(1);
            Post(play_);
            accumulator_ = division_ < kPulsesPerQuarter ? kPulsesPerQuarter - division_ : 0;
        }
        previous_gate_ = g;
        if (!pulse || !Playing()) continue;
        // Each pulse adds the division, and each full 240 is one tick. With 96 the sums run 96,
        // 192, 288, so the third pulse gives a tick and 48 stays for the next; 240 pulses give
        // exactly 96 ticks.
        accumulator_ += division_;
        if (accumulator_ < kPulsesPerQuarter) continue;
        position_ += accumulator_ / kPulsesPerQuarter;
        accumulator_ %= kPulsesPerQuarter;
        if (position_ >= length_) {
            // Sends what remains up to the end before the cursor moves back, since a pulse can
            // step past the last ticks.
            PlayUpTo(length_, j);
            if (loop_) {
                cursor_->Rewind();
                // Keeps the overshoot: with a length of 384, position 385 becomes 1, and the
                // PlayUpTo below sends the first events of the new pass in the same frame.
                position_ %= length_;
                SendResetMessages(j, 0);
            } else {
                play_.SetOldSchoolIntValue(0);
                Post(play_);
                // Placed one frame after the last events so that it follows them; in the final
                // frame of the block it has to share theirs.
                SendResetMessages(j + 1 < frames ? j + 1 : j, 0);
                Rewind();
                send_all_notes_off_ = false;  // the reset messages just went out
                // Skips the PlayUpTo below, which would send the file's opening events again from
                // the rewound cursor.
                continue;
            }
        }
        PlayUpTo(position_, j);
        const uint32_t old_bar = bar_, old_beat = beat_;
        UpdateBarAndBeat();
        if (beat_ != old_beat) {
            SetText(beat_text_, "%d", static_cast<int>(beat_ + 1));
            Post(beat_text_);
        }
        if (bar_ != old_bar) {
            SetText(bar_text_, "%d", static_cast<int>(bar_ + 1));
            Post(bar_text_);
        }
    }
    mutex_.Leave();
}

// ---- multi_midi_file_player -----------------------------------------------------------------------

void MultiMidiFilePlayerModule::Declare(std::istream&) {
    DeclareDisplays();
    // One millisecond in frames, 48 at 48000 Hz. Everything this player sends is late by this
    // amount.
    output_delay_ = static_cast<uint32_t>(static_cast<float>(GetSampleRate()) * 0.001f);
    speed_.Init(kSpeedMultiplier, 0.0f, kUnboundedParameter, 1.0f, "speed_multiplier");
    intensity_.Init(kIntensity, 5.9604645e-08f, kUnboundedParameter, 1.0f, "intensity");
    current_sequence_.Init(kCurrentSequence, 0.0f, kSlots - 1, 0.0f, "current_sequence");
    RegisterParameter(&clock_source_, 0);
    RegisterParameter(&speed_, 0);
    RegisterParameter(&intensity_, 0);
    RegisterParameter(&tempo_display_, kDisplayOnly);
    RegisterParameter(&numerator_display_, kDisplayOnly);
    RegisterParameter(&denominator_display_, kDisplayOnly);
    RegisterParameter(&bar_display_, kDisplayOnly);
    RegisterParameter(&beat_display_, kDisplayOnly);
    RegisterParameter(&current_sequence_, PARAM_NO_SET);
    for (int s = 0; s < kSlots; ++s) {
        const std::string name = "loaded_sequence_" + std::to_string(s);
        loaded_[s].Init(kLoadedSequenceFirst + s, 5120, "", name.c_str());
        // The slots' texts can't be read or set by message, but they do take part in saving and
        // loading; ParameterChanged turns a loaded one back into a sequence.
        RegisterParameter(&loaded_[s], PARAM_NO_GET | PARAM_NO_SET);
    }
    SetInputEvents(2);
    SetOutputEvents(1);
}

bool MultiMidiFilePlayerModule::Attach(int kind, AttachArguments& args) {
    if (kind == ATTACH_POINTER) {
        transport_ = module_as_transport(args.Next<t_module>());
        return true;
    }
    if (kind != ATTACH_TEXT) return false;
    const auto* bytes = args.Next<const uint8_t>();
    const intptr_t length = args.NextInteger();
    // A null pointer is accepted with length 0, which is the command to clear all slots.
    if (length < 0 || (length > 0 && !bytes)) {
        qvn::os::SayProblem("MultiMidiFilePlayerModule::Attach: no text\n");
        return false;
    }
    return AttachText(bytes, static_cast<size_t>(length));
}

void MultiMidiFilePlayerModule::ClearSlot(int slot) {
    // active_ points into cursors_ without owning anything, so it must be dropped before the
    // cursor is destroyed. The cursor in turn goes before the sequence it was made for.
    if (active_ && active_ == cursors_[slot].get()) active_ = nullptr;
    cursors_[slot].reset();
    sequences_[slot].Clear();
    loaded_[slot].SetStringValue("", 0);
}

// The first byte is the slot number as a binary value, not a digit. No bytes clear every slot, a
// lone slot byte clears that slot, and anything longer is a file for it: byte 2 followed by file
// bytes loads slot 2.
bool MultiMidiFilePlayerModule::AttachText(const uint8_t* bytes, size_t length) {
    qvn::ScopedCriticalSection hold(mutex_);
    if (length == 0) {
        for (int s = 0; s < kSlots; ++s) ClearSlot(s);
        return true;
    }
    const int slot = bytes[0];
    if (slot >= kSlots) {
        qvn::os::SayProblem("MultiMidiFilePlayerModule::Attach: slot %d out of range 0..6\n", slot);
        return false;
    }
    if (length == 1) {
        ClearSlot(slot);
        return true;
    }
    // The text may be this slot's own stored copy (a state load): keep it apart.
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    const bool playing_slot = slot == playing_slot_;
    if (playing_slot && !sequences_[slot].Empty()) load_reset_pending_ = true;
    // The old cursor is destroyed two lines further on, so the pointer to it is dropped first.
    if (active_ && active_ == cursors_[slot].get()) active_ = nullptr;
    const bool ok = ReadFile(sequences_[slot], reinterpret_cast<const uint8_t*>(text.data()) + 1, length - 1);
    cursors_[slot] = std::make_unique<MidiSequenceCursor>(sequences_[slot]);
    // Points active_ at the new cursor and takes over its timing. active_ is null by now, so
    // StopActive returns at once and nothing is written to the output list from the loading
    // thread.
    if (playing_slot) SelectSlot(slot, true, 0);
    if (!ok) {
        qvn::os::SayProblem("MultiMidiFilePlayerModule::Attach: slot %d refused an unreadable file\n", slot);
        return false;
    }
    // The slot byte is stored along with the file, so that a saved state can go through AttachText
    // unchanged.
    loaded_[slot].SetStringValue(text.data(), text.size());
    return true;
}

void MultiMidiFilePlayerModule::ParameterChanged(int id, int cause) {
    if (cause != PARAM_CHANGED_LOADED) return;
    if (id >= kLoadedSequenceFirst && id < kLoadedSequenceFirst + kSlots) {
        // Works on a copy, because AttachText rewrites the very parameter the text comes from.
        const std::string text = *loaded_[id - kLoadedSequenceFirst].GetStringValue();
        if (!text.empty()) AttachText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    } else if (id == kCurrentSequence) {
        const int s = static_cast<int>(current_sequence_.value);
        selected_slot_ = s < 0 ? 0 : (s >= kSlots ? kSlots - 1 : s);
    }
}

void MultiMidiFilePlayerModule::StopActive(uint32_t frame) noexcept {
    if (!active_) return;
    active_->Rewind();
    position_ = 0;
    SetBarAndBeat(0, 0);
    Post(bar_display_);
    Post(beat_display_);
    // Uses the same delay as the notes. Without it, the message would overtake notes already
    // queued up to output_delay_ frames ahead, and those would hang.
    SendAllNotesOff(frame + output_delay_);
}

void MultiMidiFilePlayerModule::SelectSlot(int slot, bool reset, uint32_t frame) noexcept {
    // Must run before active_ changes, since it rewinds the outgoing cursor. The mutex must be
    // held by the caller.
    StopActive(frame);
    active_ = cursors_[slot].get();
    playing_slot_ = slot;
    selection_changed_ = false;
    if (active_) {
        TakeTiming(active_->Sequence());
        send_all_notes_off_ = false;  // StopActive has sent the one that matters
        // Under a transport each advance is already one sequence tick, so it adds a full 240;
        // under the pulse clock it adds the division.
        increment_ = transport_ ? kPulsesPerQuarter : division_;
        if (reset) {
            position_ = 0;
            // Lets the first advance complete a tick at the current speed: 240 - 96 * 1.0 = 144
            // for a division of 96. If one step is larger than 240, the accumulator starts at 0.
            const float primed = static_cast<float>(kPulsesPerQuarter) - static_cast<float>(increment_) * speed_.value;
            accumulator_ = primed > 0.0f ? static_cast<uint32_t>(primed) : 0u;
            SetBarAndBeat(0, 0);
        }
    }
    SetPlain(current_sequence_, static_cast<float>(slot));
    post_displays_ = true;
}

void MultiMidiFilePlayerModule::PlayUpTo(uint32_t tick, uint32_t frame) noexcept {
    if (!active_ || tick == 0xFFFFFFFFu) return;
    const float intensity = intensity_.value;
    for (;;) {
        const MidiSequenceCursor::Taken t = active_->NextEvent(tick + 1);
        if (!t.event) break;
        if (t.track != 0 || t.event->status >= 0xF0) continue;
        uint8_t data2 = t.event->data2;
        // A note-on with velocity 0 means note-off, so it passes unscaled; otherwise its note
        // would never end.
        if ((t.event->status & 0xF0) == 0x90 && data2 > 0 && intensity != 1.0f) {
            const float v = static_cast<float>(data2) * intensity;
            // Notes that become too soft are dropped: velocity 8 at intensity 0.5 gives 4, which
            // is under 5. At the other end, 100 at intensity 1.5 gives 150 and is held to 127.
            if (v < 1.0f || (intensity < 0.75f && v < 5.0f)) continue;
            data2 = static_cast<uint8_t>(v > 127.0f ? 127.0f : v);
        }
        Output(frame + output_delay_, t.event->status, t.event->data1, data2);
    }
}

void MultiMidiFilePlayerModule::DropQueuedAfter(uint32_t frame) noexcept {
    MidiEventList* out = GetOutputEvents(1);
    if (!out) return;
    // Runs from the back so that a removal doesn't shift entries still to be visited. The test
    // before the decrement ends the unsigned count at 0.
    for (uint64_t i = out->Count(); i-- > 0;) {
        if (out->GetConst(i).frame_offset > frame + GetSegmentOffset()) out->RemoveAt(i);
    }
}

void MultiMidiFilePlayerModule::Process(uint32_t frames) {
    // Sequence ticks per sample at the transport's tempo, read once per block: a division of 480
    // at 120 BPM and 48000 Hz gives 480 * 2 / 48000 = 0.02.
    ticks_per_sample_ = transport_ ? static_cast<double>(division_) * (transport_tempo(transport_) / 60.0) /
                                         static_cast<double>(GetSampleRate())
                                   : 0.0;
    if (!mutex_.TryEnter()) return;  // a load holds the slots: this block stays silent
    if (send_all_notes_off_) {
        SendAllNotesOff(output_delay_);
        send_all_notes_off_ = false;
    }
    if (load_reset_pending_) {
        SendResetMessages(output_delay_, 1);
        load_reset_pending_ = false;
    }
    const MidiEventList* control = GetInputEvents(2);
    const uint64_t control_count = control ? control->Count() : 0;
    uint64_t next_control = 0;
    for (uint32_t j = 0; j < frames; ++j) {
        const bool pulse = Pulse(j);
        transport_ticks_ += ticks_per_sample_;
        // Takes at most one control event per sample. Of two events at frame 10, the second is
        // handled at frame 11, which the <= allows.
        if (next_control < control_count && control->GetConst(next_control).frame_offset <= j) {
            const MidiEvent& e = control->GetConst(next_control++);
            // Song select only notes the wish; the switch happens below at a beat, or at the next
            // start. selection_changed_ makes choosing the playing slot again count as a wish to
            // restart it.
            if (e.status == 0xF3 && e.data1 < kSlots) {
                selected_slot_ = e.data1;
                selection_changed_ = true;
                SetPlain(current_sequence_, static_cast<float>(e.data1));
                Post(current_sequence_);
            } else if (e.status == 0xFA) {
                // A start message while already playing is ignored, so it doesn't throw the
                // sequence back to its beginning.
                if (!playing_) {
                    SelectSlot(selected_slot_, true, j);
                    playing_ = true;
                }
            } else if (e.status == 0xFC) {
                playing_ = false;
            }
        }
        if (!playing_ || !active_ || length_ == 0) continue;
        bool advance = false;
        if (transport_) {
            if (transport_ticks_ > 1.0) {
                advance = true;
                transport_ticks_ -= 1.0;
                // Ticks pile up while the player is stopped. The cap leaves at most one of them
                // over, so a start doesn't race through the backlog.
                if (transport_ticks_ > 1.0) transport_ticks_ = 1.0;
            }
        } else {
            advance = pulse;
        }
        if (!advance) continue;
        const float step = static_cast<float>(increment_) * speed_.value;
        // The step is cut to a whole number: a division of 96 at speed 1.5 adds 144. Speed 0 adds
        // nothing and holds the position.
        accumulator_ += step > 0.0f ? static_cast<uint32_t>(step) : 0u;
        if (accumulator_ >= kPulsesPerQuarter) {
            position_ += accumulator_ / kPulsesPerQuarter;
            accumulator_ %= kPulsesPerQuarter;
        }
        if (position_ >= length_) {
            // Finishes the pass before wrapping round. Unlike the single-file player, this one
            // sends no reset messages at the loop point.
            PlayUpTo(length_, j);
            active_->Rewind();
            position_ %= length_;
        }
        const uint32_t old_beat = beat_;
        UpdateBarAndBeat();
        const bool change_wanted = selected_slot_ != playing_slot_ || selection_changed_;
        if (change_wanted) {
            // Shows how far into the beat the position is. With 96 ticks per beat, position 200 is
            // 8 ticks in, or 0.083, and switches now; position 110 is 14 ticks in, or 0.146, and
            // waits for the next beat.
            const float beat_fraction = static_cast<float>(position_ % ticks_per_beat_) / ticks_per_beat_;
            if (beat_ != old_beat) {
                SelectSlot(selected_slot_, true, j);
            } else if (beat_fraction < 0.125f) {
                // Saved first, because SelectSlot overwrites both the division and the position.
                const uint32_t old_division = division_ > 0 ? division_ : 1;
                const uint32_t old_position = position_;
                DropQueuedAfter(j + output_delay_);
                SelectSlot(selected_slot_, true, j);
                // Starts the new file as far in as the old one was past its quarter note: position
                // 488 with a division of 480 gives 8. The PlayUpTo below then sends the events of
                // those first ticks at once.
                position_ = old_position % old_division;
            }
        }
        PlayUpTo(position_, j);
    }
    // Done after the loop, so that a switch made in this block is displayed without waiting for
    // the next one.
    if (post_displays_) {
        PostDisplays();
        Post(current_sequence_);
        post_displays_ = false;
    }
    mutex_.Leave();
}

}  // namespace qvn::keyboard

t_module* create_midi_file_player_2(const char* construction) {
    return create_standard_module<qvn::keyboard::MidiFilePlayer2Module>(construction);
}

t_module* create_multi_midi_file_player(const char* construction) {
    return create_standard_module<qvn::keyboard::MultiMidiFilePlayerModule>(construction);
}
