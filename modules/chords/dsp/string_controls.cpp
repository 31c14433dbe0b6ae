/*
 * Turns MIDI events into per-string control signals, written sample by sample into the caller's
 * buffers. Event changes the state of the strings; before a change takes effect, Flush writes the
 * affected signal with the old state up to the event's offset. Process runs the events in order
 * and then fills the rest of the block. Modulation differs from the other signals in that it
 * glides: its targets come from wheel, pressure and keyswitches, and its ramps advance as samples
 * are flushed. Init has to run first, because ramp lengths and vibrato speed depend on the sample
 * rate.
 */
#include "modules/chords/dsp/string_controls.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/pitch_units.h"
#include "modular/midi_status.h"
#include "modular/time_saver.h"
#include "modules/chords/dsp/keyswitch_notes.h"

namespace qvn::chords {

namespace {

constexpr float kVibratoRates[3] = {3.5f, 4.6f, 6.0f};  // keyswitches 20, 21, 22
constexpr float kKeyswitchVibratoDepth = 0.125f;

}  // namespace

// Extra pitch in octaves that Pitch adds for low frets: fret 1 gets 0.0058333, about 7 cents, and
// fret 10 about 0.1 cent. The open string, negative frets and frets above 10 get none.
float FretIntonation(int32_t fret) {
    static constexpr float kOctaves[10] = {0.0058333f, 0.0033333f, 0.0016667f, 0.00083333f, 0.00066667f,
                                           0.00041667f, 0.00025f,  0.00016667f, 0.000125f,   0.000083333f};
    return fret >= 1 && fret <= 10 ? kOctaves[fret - 1] : 0.0f;
}

// Bends the modulation curve differently on each side of zero: with fast_exp2 as a power of two,
// 1.0 becomes about 0.56 while -1.0 becomes about -2.3. Close to zero the value passes almost
// unchanged.
float ShapeModulation(float x) {
    if (x > 0.0f) return x * fast_exp2(-0.83333f * x);
    if (x < 0.0f) return x * fast_exp2(-1.2000048f * x);
    return 0.0f;
}

namespace {

// sin(2 pi p) for 0 <= p < 1: lfo_poly_sine's polynomial in Horner form,
// which rounds differently; the vibrato keeps its own.
float Wave(float p) {
    return p * (6.094263f + p * (6.094263f + p * (-85.31969f + p * (121.88526f + p * -48.754105f))));
}

}  // namespace

// Starts a linear glide from wherever the ramp stands now, so a new target in mid-glide causes no
// jump. With length 240, going from 0 to 1 takes steps of 1/240.
void StringControls::Ramp::To(float v) {
    if (v == current || length <= 0) {
        current = target = v;
        remaining = 0;
        return;
    }
    target = v;
    step = (v - current) / static_cast<float>(length);
    remaining = length;
}

void StringControls::Ramp::Advance() {
    if (remaining <= 0) return;
    // The last step lands exactly on the target, whatever rounding the added steps have gathered.
    if (--remaining == 0) {
        current = target;
    } else {
        current += step;
    }
}

void StringControls::Init(int32_t sample_rate) {
    sampleRate_ = static_cast<float>(sample_rate > 0 ? sample_rate : 44100);
    for (String& s : str_) {
        s = String{};
        // At 48000 Hz the modulation glides over 240 samples (5 ms) and the vibrato depth over 48
        // (1 ms).
        s.modulation.length = static_cast<int32_t>(sampleRate_ / 200.0f);
        s.vibratoDepth.length = static_cast<int32_t>(sampleRate_ / 1000.0f);
        // Makes the first Process call write every signal in full.
        s.changedBefore.fill(true);
    }
    common_ = false;
    picked_ = 0;
    wheel_ = 0.0f;
    keyswitch_.fill(0);
    // At least 1, since the tick loop adds this interval and the envelope rate below divides by
    // it.
    tickInterval_ = std::max(1, static_cast<int32_t>(sampleRate_ * 0.001f));
    touch_ = SegmentEnvelope{};
    touch_.AddSegment(1.0f, 0.1f, 0, false);
    touch_.AddSegment(0.0f, 0.3f, 0, false);
    // The envelope is run once per tick, not per sample, so its rate is ticks per second: 44100 Hz
    // gives an interval of 44 and a rate of 1002.
    touch_.sample_rate = touch_.test_sample_rate = static_cast<float>(static_cast<int32_t>(sampleRate_) / tickInterval_);
    nextTick_ = 0;
    previousPressure_ = 0;
    previousFrames_ = 0;
    VibratoSpeedChanged();
}

// Pitch in octaves relative to note 60: note 67 slid up by 2 gives 7/12 + 2/12 = 0.75, plus the
// intonation of the fret reached. The slide is limited to an octave, but the fret is taken from
// the unlimited bend.
float StringControls::Pitch(int32_t s) const {
    const String& st = str_[s];
    const int32_t fret = st.semitoneBend + st.note - kOpenNote[s];
    const float slide = static_cast<float>(std::clamp(st.semitoneBend, -12, 12));
    return static_cast<float>(st.note - 60) / 12.0f + slide / 12.0f + FretIntonation(fret);
}

float StringControls::Value(int32_t s, int32_t k) const {
    const String& st = str_[s];
    switch (k) {
        case kEnableSignal:
            return common_ ? 0.0f : 1.0f;
        case kGateSignal:
            return !st.free && !st.damp ? 1.0f : 0.0f;
        case kPitchSignal:
            return Pitch(s);
        case kVelocitySignal:
            return static_cast<float>(st.velocity) / 127.0f;
        default:
            return 0.0f;
    }
}

// Writes signal k from where it was last written up to, but not including, t, using the state as
// it stands. Callers must therefore flush before they change anything the signal depends on, or
// the new value would reach back in time.
void StringControls::Flush(int32_t s, int32_t k, uint32_t t) {
    String& st = str_[s];
    if (k == kModulationSignal) {
        FlushModulation(s, t);
        return;
    }
    // Set before the early return, so that a change at offset 0, where there is nothing to write
    // yet, is still noted.
    st.changed[k] = true;
    uint32_t& from = st.written[k];
    if (t <= from) return;
    float* out = outputs_ ? outputs_[kSignalsPerString * s + k] : nullptr;
    if (k == kHitSignal || k == kHammerSignal) {
        // Hits and hammers are pulses one sample wide. A hit at offset 10 first flushes samples 0
        // to 9, then sets pending; the next flush puts 1.0 at sample 10 and zeros after it.
        bool& pending = k == kHitSignal ? st.hitPending : st.hammerPending;
        if (out) {
            out[from] = pending ? 1.0f : 0.0f;
            for (uint32_t i = from + 1; i < t; ++i) out[i] = 0.0f;
        }
        pending = false;
    } else if (out) {
        const float v = Value(s, k);
        for (uint32_t i = from; i < t; ++i) out[i] = v;
    }
    from = t;
}

void StringControls::FlushModulation(int32_t s, uint32_t t) {
    String& st = str_[s];
    st.changed[kModulationSignal] = true;
    uint32_t& from = st.written[kModulationSignal];
    float* out = outputs_ ? outputs_[kSignalsPerString * s + kModulationSignal] : nullptr;
    const float tune = settings.fineTune / 12.0f;
    const bool open = st.note == kOpenNote[s];
    // Runs even without an output buffer, because the ramps and the vibrato phase have to move on
    // with time.
    for (uint32_t i = from; i < t; ++i) {
        float v = 0.0f;
        const bool vibrato = st.vibratoDepth.current > 0.0f && !open;
        if (vibrato) {
            v = st.vibratoDepth.current * Wave(st.phase);
            if (v < 0.0f) v *= 0.1f;  // the string bends mostly upwards
        }
        if (out) out[i] = ShapeModulation(st.modulation.current + tune + v);
        st.modulation.Advance();
        st.vibratoDepth.Advance();
        if (vibrato) {
            st.phase += phaseIncrement_;
            // Wave expects a phase from 0 up to but below 1.
            if (st.phase >= 1.0f) st.phase -= std::floor(st.phase);
        }
    }
    if (t > from) from = t;
}

void StringControls::Wake(int32_t s) {
    if (savers_ && s < savers_->group_count) time_saver_wake(&savers_->groups[s]);
}

// Only the gate changes; note and velocity stay, so the pitch of a released string does not move.
void StringControls::Release(int32_t s, uint32_t t) {
    Flush(s, kGateSignal, t);
    str_[s].free = true;
    Wake(s);
}

// Depth in octaves; a held vibrato keyswitch replaces the depth setting but still needs the wheel.
// With the wheel at full that gives 0.125 / 12, about 0.0104.
float StringControls::VibratoDepthTarget() const {
    const bool keyswitched = Held(20) || Held(21) || Held(22);
    return wheel_ * (keyswitched ? kKeyswitchVibratoDepth : settings.vibratoDepth) / 12.0f;
}

// Sets the glide target from bend and pressure. Callers flush the modulation first, so the samples
// before the event still follow the old glide.
void StringControls::ModulationTarget(int32_t s) {
    const String& st = str_[s];
    float a = 0.0f;
    if (s == picked_) {
        // Pressure counts from the threshold up and is rescaled to reach full depth at 1:
        // threshold 2 gives theta 0.252. From threshold 8 on theta exceeds 1, the test below fails
        // and the division is not reached. In trigger mode the pressure is already an envelope, so
        // it counts from 0.
        const float theta =
            settings.afterTouchTrigger ? 0.0f : 16.0f * static_cast<float>(settings.afterTouchThreshold) / 127.0f;
        const float depth = Held(19) ? 2.0f : settings.afterTouchDepth;
        if (st.pressure > theta) a = (st.pressure - theta) / (1.0f - theta) * depth / 12.0f;
    }
    float range = static_cast<float>(settings.bendRange);
    if (Held(15)) {
        range = 2.0f;
    } else if (Held(16)) {
        range = 12.0f;
    } else if (Held(17)) {
        range = 2.0f;
    } else if (Held(18)) {
        range = 12.0f;
    }
    const float w = st.bend * range / 12.0f;
    float target;
    // Keys 15 and 16 force a smooth bend on every string. Keys 17 and 18, or the slide mode, leave
    // the wheel to SlideValue, so only the pressure part remains here and the wheel is not applied
    // twice.
    if (Held(15) || Held(16)) {
        target = w + a;
    } else if (settings.wheelMode == kWheelSlide || Held(17) || Held(18)) {
        target = a;
    } else if (settings.wheelMode == kWheelBend) {
        target = s == picked_ ? w + a : 0.0f;
    } else {
        target = w + a;  // tremolo bar: every string follows the wheel
    }
    str_[s].modulation.To(target);
}

int32_t StringControls::SlideValue(int32_t s) const {
    if (Held(15) || Held(16) || (!Held(17) && !Held(18) && settings.wheelMode != kWheelSlide)) return 0;
    const float range = Held(17) ? 2.0f : (Held(18) ? 12.0f : static_cast<float>(settings.bendRange));
    const float x = range * str_[s].bend;
    // A step is taken 0.6 of a semitone past the last one, alike in both directions: 1.5 gives 1,
    // 1.6 gives 2 and -1.6 gives -2.
    const float steps = std::floor(std::fabs(x) + 0.4f);
    return static_cast<int32_t>(x < 0.0f ? -steps : steps);
}

void StringControls::PitchWheel(int32_t s, uint32_t t) {
    String& st = str_[s];
    ModulationTarget(s);
    const int32_t slide = SlideValue(s);
    // Small wheel moves within one semitone step end here, so they cause no further click.
    if (slide == st.semitoneBend) return;
    Flush(s, kPitchSignal, t);
    Flush(s, kHammerSignal, t);
    Flush(s, kVelocitySignal, t);
    st.semitoneBend = slide;
    // A free string, or a slide that would end below the open note, makes no click.
    if (!st.free && kOpenNote[s] <= st.note + slide) {
        st.hammerPending = true;  // a fret click at every semitone step
        st.velocity = 8;
    }
}

// The caller has flushed pitch and modulation. Unlike PitchWheel, this moves the slide without a
// hammer pulse.
void StringControls::KeyswitchChanged() {
    VibratoSpeedChanged();
    const float depth = VibratoDepthTarget();
    for (int32_t s = 0; s < kStrings; ++s) {
        str_[s].vibratoDepth.To(depth);
        ModulationTarget(s);
        str_[s].semitoneBend = SlideValue(s);
    }
}

void StringControls::Event(const MidiEvent& e) {
    const int32_t channel = e.GetChannel();
    const uint32_t t = e.frame_offset;
    const uint8_t kind = e.status & 0xF0;
    const int32_t v = e.data2;
    if (channel >= 0 && channel < kStrings) {
        const int32_t s = channel;
        String& st = str_[s];
        if (kind == kMidiNoteOn && v > 0) {
            Flush(s, kPitchSignal, t);
            Flush(s, kVelocitySignal, t);
            Flush(s, kGateSignal, t);
            FlushModulation(s, t);  // the vibrato depends on the note
            st.note = e.data1;
            st.velocity = v;
            st.free = false;
            Wake(s);
        } else if (kind == kMidiNoteOff || kind == kMidiNoteOn) {
            // Only the note now on the string can release it: after 60 and then 62, a late
            // note-off for 60 is ignored.
            if (!st.free && e.data1 == st.note) Release(s, t);
        } else if (IsMidiAllOff(e)) {
            // All-off on one string's channel releases all the strings.
            for (int32_t k = 0; k < kStrings; ++k)
                if (!str_[k].free) Release(k, t);
        }
        return;
    }
    if (channel == kKeyswitchChannel) {
        const int32_t r = update_keyswitch_state(keyswitch_, e);
        // Keys below 15 and unchanged tables (-1) do not affect these signals; 23 is let through
        // because it reports several keys cleared at once.
        if (r < 15 || r > 23) return;
        for (int32_t s = 0; s < kStrings; ++s) {
            Flush(s, kPitchSignal, t);
            FlushModulation(s, t);
        }
        KeyswitchChanged();
        return;
    }
    if (channel != kControlChannel) return;
    if (kind == kMidiControl) {
        const int32_t c = e.data1;
        if (c >= 30 && c <= 35) {
            const int32_t s = c - 30;
            Flush(s, kHitSignal, t);
            str_[s].hitPending = true;
            Flush(s, kVelocitySignal, t);
            str_[s].velocity = v;
            Wake(s);
        } else if (c >= 44 && c <= 49) {
            const int32_t s = c - 44;
            Flush(s, kHammerSignal, t);
            // Value 0 sends no pulse but still sets the velocity.
            if (v != 0) str_[s].hammerPending = true;
            Flush(s, kVelocitySignal, t);
            str_[s].velocity = v;
            Wake(s);
        } else if (c == 36) {
            if ((v != 0) == common_) return;
            for (int32_t s = 0; s < kStrings; ++s) {
                Flush(s, kEnableSignal, t);
                Wake(s);
            }
            common_ = v != 0;
        } else if (c >= 37 && c <= 43) {
            // Controller 37 addresses all strings, 38 to 43 one each: 38 is string 0, 43 string 5.
            const int32_t first = c == 37 ? 0 : c - 38;
            const int32_t last = c == 37 ? kStrings - 1 : c - 38;
            for (int32_t s = first; s <= last; ++s) {
                if (str_[s].damp == (v != 0)) continue;
                Flush(s, kGateSignal, t);
                Wake(s);
                str_[s].damp = v != 0;
            }
        } else if (c == 53) {
            const int32_t picked = std::min(v, 5);
            if (picked == picked_) return;
            // Both strings get a new target, since pressure, and in bend mode the wheel, follow
            // the picked string.
            FlushModulation(picked_, t);
            FlushModulation(picked, t);
            const int32_t old = picked_;
            picked_ = picked;
            ModulationTarget(old);
            ModulationTarget(picked);
        } else if (c == 1) {
            wheel_ = static_cast<float>(v) / 127.0f;
            const float depth = VibratoDepthTarget();
            for (int32_t s = 0; s < kStrings; ++s) {
                FlushModulation(s, t);
                str_[s].vibratoDepth.To(depth);
            }
        }
    } else if (kind == kMidiPitchBend) {
        // Divided, not scaled as PitchBendValue does: a bend keeps the
        // rounding its strings have always had.
        const float bend = PitchBendDivided(PitchBendSteps(e.data1, e.data2));
        // May precede the flush, since FlushModulation reads the ramps and not the bend; the new
        // value counts only once PitchWheel sets the target.
        for (String& st : str_) st.bend = bend;
        for (int32_t s = 0; s < kStrings; ++s) {
            FlushModulation(s, t);
            PitchWheel(s, t);
        }
    } else if (kind == kMidiChannelPressure) {
        for (String& st : str_) st.pressure = static_cast<float>(e.data1) / 127.0f;
        for (int32_t s = 0; s < kStrings; ++s) {
            FlushModulation(s, t);
            ModulationTarget(s);
        }
    }
}

// Builds the event list for trigger mode: pressure on the control channel is replaced by values of
// the touch envelope, and the other events pass through. The envelope starts when raw pressure
// rises across the threshold. With threshold 2, which means 32, going from 20 to 40 starts it, and
// 40 to 50 does not.
void StringControls::TriggerPrePass(const MidiEventList* in, uint32_t frames) {
    touched_.Clear();
    auto ticks_until = [&](int64_t end) {
        for (; nextTick_ < end; nextTick_ += tickInterval_) {
            if (touch_.current_index() == -1) continue;
            touch_.SetGate(true, 0.0f, 0.0f, 1);
            const auto value = static_cast<uint8_t>(std::clamp(touch_.value(), 0.0f, 1.0f) * 127.0f);
            touched_.Add(static_cast<uint32_t>(nextTick_), kMidiChannelPressure | kControlChannel, value, 0);
        }
    };
    const uint64_t count = in ? in->Count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const MidiEvent& e = in->GetConst(i);
        if (e.frame_offset >= frames) break;
        // Ticks due before this event are added first, which keeps the new list in time order.
        ticks_until(e.frame_offset);
        if (e.GetChannel() != kControlChannel || (e.status & 0xF0) != kMidiChannelPressure) {
            touched_.AddEvent(e);
            continue;
        }
        const int32_t raw = e.data1;
        // At least 1, so that a threshold of 0 can still be crossed from pressure 0.
        const int32_t threshold = std::max(16 * settings.afterTouchThreshold, 1);
        if (previousPressure_ < threshold && threshold <= raw) {
            touch_.SetGate(false, 0.0f, 0.0f, 0);
            touch_.SetGate(true, 0.0f, 0.0f, 0);
            const auto value = static_cast<uint8_t>(std::clamp(touch_.value(), 0.0f, 1.0f) * 127.0f);
            touched_.Add(e.frame_offset, kMidiChannelPressure | kControlChannel, value, 0);
        }
        previousPressure_ = raw;
    }
    ticks_until(frames);
    if (frames > 0) nextTick_ %= frames;
}

// Constant signals are not rewritten, so the caller must keep the same buffers and their contents
// between calls. A change in one block leaves old and new values in the buffer; the next block is
// therefore written in full too, and after that the buffer can stand. A longer block is also
// written in full, because its tail may hold stale samples.
void StringControls::Process(const MidiEventList* in, uint32_t frames, float* const* outputs) {
    outputs_ = outputs;
    for (String& st : str_) {
        st.written.fill(0);
        st.changed.fill(false);
    }
    const MidiEventList* events = in;
    if (settings.afterTouchTrigger) {
        TriggerPrePass(in, frames);
        events = &touched_;
    }
    const uint64_t count = events ? events->Count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const MidiEvent& e = events->GetConst(i);
        if (e.frame_offset >= frames) break;
        Event(e);
    }
    const bool longer = frames > previousFrames_;
    for (int32_t s = 0; s < kStrings; ++s) {
        String& st = str_[s];
        for (int32_t k = 0; k < kSignalsPerString; ++k) {
            bool write = st.changed[k] || st.changedBefore[k] || longer;
            if (k == kModulationSignal)
                write = write || st.modulation.remaining > 0 || st.vibratoDepth.current > 0.0f ||
                        st.vibratoDepth.target > 0.0f;
            // Read before Flush, which sets the flag itself; otherwise a signal once written would
            // be written in every later block.
            const bool changed = st.changed[k];
            if (write) Flush(s, k, frames);
            st.changedBefore[k] = changed;
        }
    }
    previousFrames_ = frames;
    // Outside Process there is no buffer, and a flush then only updates state.
    outputs_ = nullptr;
}

// The lowest held key of 20 to 22 wins over the setting. The phase is kept, so the wave continues
// without a jump.
void StringControls::VibratoSpeedChanged() {
    float rate = settings.vibratoSpeed;
    for (int32_t i = 0; i < 3; ++i) {
        if (Held(20 + i)) {
            rate = kVibratoRates[i];
            break;
        }
    }
    phaseIncrement_ = rate / sampleRate_;
}

void StringControls::VibratoDepthChanged(bool jump) {
    const float depth = VibratoDepthTarget();
    for (String& st : str_) {
        if (jump) {
            st.vibratoDepth.Jump(depth);
        } else {
            st.vibratoDepth.To(depth);
        }
    }
}

// Fine tune is read directly while flushing, without a ramp; the mark makes the next block rewrite
// a modulation signal that is otherwise at rest.
void StringControls::FineTuneChanged() {
    for (String& st : str_) st.changedBefore[kModulationSignal] = true;
}

void StringControls::AfterTouchModeChanged() {
    for (String& st : str_) st.pressure = 0.0f;
    // Starting from 0, the next pressure at or above the threshold counts as a crossing.
    previousPressure_ = 0;
}

// Held notes, dampers and keyswitches stay as they are. Modulation jumps to its target, while a
// vibrato still present glides to zero.
void StringControls::Reset() {
    wheel_ = 0.0f;
    for (String& st : str_) {
        st.changedBefore.fill(true);
        st.modulation.Jump(st.modulation.target);
        if (st.vibratoDepth.current != 0.0f || st.vibratoDepth.target != 0.0f) st.vibratoDepth.To(0.0f);
    }
}

// Gives fret positions relative to the lowest fret in use. Frets 3, 5, 5, 4, 3, 3 read as 1, 3, 3,
// 2, 1, 1 with base 3; when an open string sounds, the base is 0 and frets keep their own numbers.
// 5 marks a string that is free or below its open note, 6 a fret beyond position 4.
void StringControls::Readout(std::array<int32_t, kStrings>& strings, int32_t& base_fret) const {
    int32_t base = 1000;
    for (int32_t s = 0; s < kStrings; ++s) {
        const String& st = str_[s];
        if (!st.free && st.note >= kOpenNote[s]) base = std::min(base, st.note - kOpenNote[s]);
    }
    for (int32_t s = 0; s < kStrings; ++s) {
        const String& st = str_[s];
        int32_t f = st.note - kOpenNote[s] - base;
        if (f >= 0 && base != 0) ++f;
        if (st.free || st.note < kOpenNote[s] || f < 0) {
            strings[s] = 5;
        } else {
            strings[s] = f >= 5 ? 6 : f;
        }
    }
    // 25 stands for no base fret to show: an open string sounds, no string is held, or the base
    // lies above 24.
    base_fret = base >= 1 && base <= 24 ? base : 25;
}

}  // namespace qvn::chords
