/*
 * Turns a block's note events into gate, pitch, velocity and optional fourth buffers for each
 * voice, one chunk per Process call. Notes pass through the hold stage and, when it is on, the
 * arpeggiator; the current allocator or the single-voice key tables then give them voices, and the
 * resulting entry list is replayed sample by sample. Pitch bend is added to the finished pitch
 * buffers, and unison copies are read from delay rings into the voices above the primary ones.
 * Settings are compared with cached copies, so most changes take hold in the next chunk, while a
 * chunk in which nothing moves leaves the buffers as they are. BeginBlock sets the frame base and
 * restarts the note list, and has to come before the Process calls of its block.
 */
#include "modules/keyboard/dsp/poly_keyboard_core.h"

#include <cmath>
#include <cstring>

#include "modular/dsp/simd.h"

namespace qvn::keyboard {

namespace {

// Wrapping an index with this mask works only while kRingSize is a power of two; it also brings
// negative indices back into the ring.
constexpr int kRingMask = PolyKeyboardCore::kRingSize - 1;

float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The whole part of a free-range control value, kept inside [lo, hi] (and
// away from the undefined conversion of huge or non-finite values).
int WholePart(float x, int lo, int hi) {
    // The negated test also catches NaN, for which every comparison is false, and turns it into
    // lo.
    if (!(x >= static_cast<float>(lo))) return lo;
    if (x >= static_cast<float>(hi)) return hi;
    return static_cast<int>(x);
}

}  // namespace

// Variant and capacity are brought into range first, because the allocators, the voice records and
// the rings are all sized from them. A sample rate that is NaN, not positive or above
// kMaxSampleRate becomes 44100.
PolyKeyboardCore::PolyKeyboardCore(const PolyKeyboardVariant& variant, float sample_rate, int capacity,
                                   float bend_range, int version)
    : variant_(variant),
      sample_rate_(sample_rate > 0.0f && sample_rate <= kMaxSampleRate ? sample_rate : 44100.0f),
      bend_range_(bend_range),
      version_(version) {
    if (variant_.outputs_per_voice < 3) variant_.outputs_per_voice = 3;
    if (variant_.outputs_per_voice > 4) variant_.outputs_per_voice = 4;
    if (variant_.outputs_per_voice < 4) variant_.channel_output = false;
    capacity_ = ClampCapacity(capacity, variant_.max_capacity);
    voices_in_use_ = primary_voices_ = capacity_;
    // The setting is two less than the number of voices in use, as SetPolyphony adds two again:
    // capacity 16 stores 14. A capacity of 1 stores 0 instead of a negative number.
    settings_.polyphony = capacity_ - 2 < 0 ? 0 : capacity_ - 2;

    // Rules in the order of voice_mode: 0 high-note, 1 low-note, 2 recency;
    // each for the full, half and quarter voice count.
    for (int f = 0; f < 3; ++f) {
        // Capacity 16 gives allocators of 16, 8 and 4 voices. Capacity 3 gives 3, 1 and 0, and
        // AllocatorFor turns the empty one down.
        const int count = capacity_ / (1 << f);
        allocators_[0][f] = std::make_unique<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>>(count, capacity_);
        allocators_[1][f] = std::make_unique<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>>(count, capacity_);
        allocators_[2][f] = std::make_unique<t_VoiceAllocator<OptimalVoiceAgeManager>>(count, capacity_);
    }
    current_ = allocators_[2][0].get();
    cached_voice_mode_ = settings_.voice_mode;
    cached_mono_poly_ = settings_.mono_poly;

    voices_ = std::make_unique<VoiceRecord[]>(static_cast<size_t>(variant_.max_capacity));
    // Pitch is in octaves relative to key 60, so key 72 is 1.0 and key 69 is 0.75.
    for (int k = 0; k < 128; ++k) key_table_[k] = static_cast<float>(k - 60) / 12.0f;

    // calloc: the pages stay untouched until unison is used.
    ring_voices_ = capacity_ / 2;
    ring_count_ = variant_.channel_output ? 4 : 3;
    if (ring_voices_ > 0) {
        // One ring for each output of each primary voice. Half the capacity is enough, since
        // unison leaves at most half of the voices as primaries: 16 voices with three outputs need
        // 8 * 3 = 24 rings.
        const size_t floats = static_cast<size_t>(ring_voices_) * static_cast<size_t>(ring_count_) * kRingSize;
        rings_.reset(static_cast<float*>(std::calloc(floats, sizeof(float))));
        if (!rings_) ring_voices_ = 0;  // no memory: unison stays off
    }
    RecomputeReadIndices();

    hold_.Init(sample_rate_);
    arp_.Init(sample_rate_);
}

// ---- parameters -------------------------------------------------------------

VoiceAllocator* PolyKeyboardCore::AllocatorFor(int unison_mode, int voice_mode) {
    if (unison_mode < 0 || unison_mode > 2 || voice_mode < 0 || voice_mode > 2) return nullptr;
    VoiceAllocator* a = allocators_[voice_mode][unison_mode].get();
    // The half and quarter allocators have no nodes below their capacity.
    return a && a->VoicesInUse() > 0 ? a : nullptr;
}

void PolyKeyboardCore::LimitVoices() {
    if (voices_in_use_ > capacity_) voices_in_use_ = capacity_;
    if (voices_in_use_ < 1) voices_in_use_ = 1;
}

// Changes the voice count at once but leaves the notes to the next chunk: refresh_ makes
// AssignNotes release everything before it assigns again, and also keeps Resting from skipping
// that chunk. A setting of 6 means 8 voices in use; shared out by a factor of 4, that leaves 2
// primary voices.
void PolyKeyboardCore::SetPolyphony(int polyphony) {
    settings_.polyphony = polyphony;
    voices_in_use_ = polyphony + 2;
    if (cached_unison_mode_ == 2 && voices_in_use_ <= 3) {
        if (capacity_ < 4) {
            settings_.unisson_mode = 1;
            unison_mode_changed_ = true;
        } else {
            voices_in_use_ = 4;
        }
    }
    // More voices than records cannot be used.
    LimitVoices();
    const int factor = Factor(cached_unison_mode_);
    // The integer division can give 0, for example one voice shared by two, and the allocator is
    // then left alone instead of being reset to no voices.
    if (voices_in_use_ / factor > 0) current_->Reset(voices_in_use_ / factor);
    primary_voices_ = voices_in_use_ / factor;
    refresh_ = true;
    // Voices from here up are no longer rendered, so a gate left high in their buffers would stay
    // high. ClearPendingGates zeroes them at the start of the next Process.
    pending_gate_clear_from_ = primary_voices_;
}

void PolyKeyboardCore::RetuneKey(int key, float offset) {
    if (key < 0 || key > 127 || !std::isfinite(offset)) return;
    key_table_[key] = static_cast<float>(key - 60) / 12.0f + offset;
}

// From here Process moves the frame position on by itself, so the chunks of a block need one call
// to this only. The read position is handed to the hold stage, which goes through the block's note
// list with it.
void PolyKeyboardCore::BeginBlock(uint32_t frame_position) {
    frame_position_ = frame_position;
    read_position_ = 0;
}

// Asks whichever stage keeps track of keys in the present mode. The arpeggiator comes first,
// because while it runs the allocator and the key tables follow its steps and not the keys held. A
// mono_poly of 1 means polyphonic playing here.
bool PolyKeyboardCore::AnyNoteActive() const {
    if (settings_.arp_active > 0) return arp_.HoldsAnyKey();
    if (settings_.mono_poly == 1) {
        for (int k = 0; k < 128; ++k)
            if (current_->IsKeyActive(k)) return true;
        return false;
    }
    for (int v : mono_velocity_)
        if (v > 0) return true;
    return false;
}

// Setting the fill count to 0 makes old ring contents read as silence without touching the memory.
// just_reset_ makes the next chunk disregard an all-notes-off request from the input, but held
// notes are still released there through refresh_.
void PolyKeyboardCore::Reset() {
    ring_fill_ = 0;
    write_index_ = 0;
    RecomputeReadIndices();
    just_reset_ = true;
    if (AnyNoteActive()) refresh_ = true;
    // The synth clears every buffer before a reset.
    ForgetWrittenBuffers();
}

// The voices' buffers no longer hold what was written: every voice writes
// them again in the next chunk, even one that has not changed.
void PolyKeyboardCore::ForgetWrittenBuffers() {
    for (int v = 0; v < capacity_; ++v) voices_[v].constant = false;
    settled_frames_ = 0;
}

int PolyKeyboardCore::ArpDisplayStep() const {
    if (settings_.arp_active < 1 || arp_.HeldCount() == 0) return Arpeggiator::kStepDisplayNone;
    return arp_.CurrentStep();
}

// Shows the frequency of middle C, shifted by the two tunings in octaves, as four whole digits and
// a tenth; 0.6931472 is ln 2, so the exponential is a power of two. With both at 0, 261.63 leaves
// whole 261 and tenths 6, hence 0 2 6 1 6. NaN shows as zero.
void PolyKeyboardCore::ReferenceDigits(float tuning_fine, float reference_key_pitch, int digits[5]) {
    float f = 261.6255653f * std::exp((tuning_fine + reference_key_pitch) * 0.6931472f);
    if (!(f >= 0.0f)) f = 0.0f;
    if (f > 15999.0f) f = 15999.0f;  // what the thousands digit can show
    int whole = static_cast<int>(f);
    const float frac = f - static_cast<float>(whole);
    int tenths = static_cast<int>(10.0f * frac);
    // Rounds to the nearest tenth, with carry: 99.97 has tenths 9 and about 0.07 left over, so
    // tenths goes to 10, wraps to 0 and whole becomes 100.
    if (frac - 0.1f * static_cast<float>(tenths) > 0.05f) {
        if (++tenths == 10) {
            tenths = 0;
            ++whole;
        }
    }
    digits[0] = whole / 1000;
    digits[1] = whole % 1000 / 100;
    digits[2] = whole % 100 / 10;
    digits[3] = whole % 10;
    digits[4] = tenths;
}

// Splits the distance of a reference frequency from 440 Hz into octaves, semitones and a fine
// rest, and adds the first two to the given detunes. The split is done on the absolute value and
// the sign put back afterwards, so that flat and sharp tunings round alike. A frequency that is
// not positive returns the detunes unchanged with no fine tuning.
PolyKeyboardCore::Version1Tuning PolyKeyboardCore::ConvertVersion1Tuning(int tuning_int, int tuning_dec,
                                                                         int semitone_detune, int octave_detune) {
    Version1Tuning t{0.0f, semitone_detune, octave_detune};
    const float hz = static_cast<float>(tuning_int) + static_cast<float>(tuning_dec) * 0.01f;
    if (!(hz > 0.0f)) return t;
    // 1.442695 is 1 / ln 2, which makes this log2, a distance in octaves.
    const float x = std::log(hz / 440.0f) * 1.442695f;
    const int sign = x < 0.0f ? -1 : 1;
    const float a = static_cast<float>(sign) * x;
    const int octaves = static_cast<int>(a);
    const float f = (a - static_cast<float>(octaves)) * 12.0f;
    int semis = static_cast<int>(f);
    float rest = (f - static_cast<float>(semis)) / 12.0f;
    // More than half a semitone left over rounds up to the next one, and the rest turns negative.
    // 466.16 Hz is 0.0833 octaves up: semis starts at 0, the rest exceeds 1/24, and the result is
    // 1 semitone with a rest near 0.
    if (rest > 1.0f / 24.0f) {
        ++semis;
        rest -= 1.0f / 12.0f;
    }
    t.tuning_fine = rest * static_cast<float>(sign);

    int u = semis * sign;
    int w = octaves * sign;
    const int c = semitone_detune;
    // Brings the semitone sum into -12..12 by moving whole octaves into w. A semis value of 7 on a
    // detune of 8 makes 15, which becomes 3 and one octave more.
    while (u + c > 12) {
        u -= 12;
        ++w;
    }
    while (u + c < -12) {
        u += 12;
        --w;
    }
    t.semitone_detune = u + c;
    // A full 12 semitones is written as an octave instead, provided that this step does not take
    // the octave sum past -3 or 3. With 12 semitones and an octave sum of 1 the result is 0 and 2.
    if (t.semitone_detune == -12 && octave_detune + w > -3) {
        t.semitone_detune = 0;
        --w;
    } else if (t.semitone_detune == 12 && octave_detune + w < 3) {
        t.semitone_detune = 0;
        ++w;
    }
    t.octave_detune = octave_detune + w;
    return t;
}

// ---- block ------------------------------------------------------------------

// The helpers that every chunk runs are inline (here and below): the resting
// chunk's path stays one short run of code instead of a call per check.
inline int PolyKeyboardCore::BendValue(const PolyKeyboardInput& in) const {
    if (!variant_.pitch_wheel_source) return in.pitch_bend;
    // 8192 is the wheel's centre, which ApplyBend takes as no bend.
    if (settings_.pitch_bend_active != 1.0f) return 8192;
    const int source = WholePart(settings_.pitch_wheel_midi_source, -1, 1000);
    const int direction = WholePart(settings_.pitch_wheel_midi_source_direction, -1, 1000);
    if (source == 1) return in.pitch_bend;
    int x = 0;  // a 7-bit control value
    // Source 2 reads slot 128, behind the 128 controllers, and sources from 3 up read controller
    // source - 3, so 4 reads controller 1. Without a control table the value is 0.
    if (source == 2) x = in.controls ? in.controls[128] : 0;
    else if (source >= 3 && source - 3 < 128) x = in.controls ? in.controls[source - 3] : 0;
    x = x < 0 ? 0 : (x > 127 ? 127 : x);
    // Direction 2 bends both ways around 64: a value of 32 gives 4161, 64 gives exactly 8192 and
    // 96 gives 12353.
    if (direction == 2) {
        if (x == 64) return 8192;
        if (x < 64) return static_cast<int>(static_cast<float>(x) * 130.03175f);
        return static_cast<int>(static_cast<float>(x - 64) * 130.03175f + 8192.0f);
    }
    // The other directions are one-sided, and a control at 0 leaves the wheel centred. Direction 0
    // rises to 16383 at 127, any other value falls to 0.
    return static_cast<int>(8192.0f + (direction == 0 ? 8191.0f : -8192.0f) * static_cast<float>(x) * 0.007874016f);
}

// A combination that AllocatorFor refuses leaves the present allocator and rule in force.
// voices_in_use_ must already hold the count for the new mode, because the Reset here divides it.
void PolyKeyboardCore::SelectAllocator(int unison_mode, int rule) {
    VoiceAllocator* a = AllocatorFor(unison_mode, rule);
    if (!a || a == current_) return;
    current_ = a;
    current_rule_ = rule;
    current_->Reset(voices_in_use_ / Factor(unison_mode));
}

inline void PolyKeyboardCore::SelectAllocatorForVoiceMode() {
    if (settings_.voice_mode == cached_voice_mode_) return;
    SelectAllocator(cached_unison_mode_, settings_.voice_mode);  // other values leave the allocator
    // Remembered even when the mode was refused, so an unknown value is tried once and not in
    // every chunk.
    cached_voice_mode_ = settings_.voice_mode;
}

void PolyKeyboardCore::ApplyUnisonSwitch(float* const* outputs, int n) {
    int mode = settings_.unisson_mode;
    if (mode < 0 || mode > 2) mode = 0;
    // Rendering and copying write only the voices the new mode uses, so every gate is closed first
    // and none stays high in a voice that drops out.
    for (int v = 0; v < capacity_; ++v) std::memset(Out(outputs, v, 0), 0, sizeof(float) * static_cast<size_t>(n));

    // Mode 2 needs four voices for one primary and its three copies. Three voices are raised to 4
    // if the capacity allows, or the mode falls back to 1; on leaving mode 2 the count returns to
    // the polyphony setting plus two.
    if (mode == 2 && voices_in_use_ <= 3) {
        if (capacity_ < 4) mode = 1;
        else voices_in_use_ = 4;
    } else if (voices_in_use_ > settings_.polyphony + 2 && mode < 2) {
        voices_in_use_ = settings_.polyphony + 2;
    }
    // A keyboard without the rings (capacity 1) cannot play unison.
    if (mode > 0 && ring_voices_ == 0) mode = 0;
    LimitVoices();
    // The corrected mode is written back to the settings. Otherwise they would differ from the
    // cached mode for good, and FollowModeSwitches would start the switch again in every chunk.
    if (mode != settings_.unisson_mode) {
        settings_.unisson_mode = mode;
        unison_mode_changed_ = true;
    }
    cached_unison_mode_ = mode;

    // An unknown voice mode keeps the current rule; the size follows the mode.
    const int vm = settings_.voice_mode;
    SelectAllocator(mode, vm >= 0 && vm <= 2 ? vm : current_rule_);
    primary_voices_ = voices_in_use_ / Factor(mode);
    if (mode == 0) ring_fill_ = 0;
    refresh_ = true;
}

// Closes the gates and empties the key memory of the stages behind the hold filter. Voices whose
// gate falls are marked changed, so this has to run after AssignNotes clears those marks. The
// allocators of every rule are emptied, not just the current one, so none comes back later with
// old keys.
void PolyKeyboardCore::AllNotesOff() {
    for (int v = 0; v < voices_in_use_; ++v) {
        VoiceRecord& r = voices_[v];
        if (r.gate_level != 0.0f) {
            r.gate_level = 0.0f;
            r.changed = true;
        }
    }
    for (auto& rule : allocators_)
        for (auto& a : rule)
            if (a->VoicesInUse() > 0) a->AllNotesOff();
    // This block's hold output is assigned next: its keys must stay known, or
    // their note-offs would be absorbed and the notes hang.
    hold_.ClearAllButStruck();
    arp_.Reset();
    mono_key_ = -1;
    for (int k = 0; k < 128; ++k) {
        mono_velocity_[k] = 0;
        mono_extra_[k] = 0;
        mono_order_[k] = 0;
    }
    mono_counter_ = 0;
}

// Entries past kMaxEntries are dropped. The changed mark is what sends RenderVoice through the
// entry list; without it the voice would go on holding its old values. An entry whose voice lies
// outside the primaries is stored, but it is neither rendered nor reported.
void PolyKeyboardCore::AddEntry(uint32_t frame, int key, int velocity, int extra, int voice) {
    if (entry_count_ >= kMaxEntries) return;
    entries_[entry_count_++] = Entry{frame, key, velocity, extra, voice};
    if (voice >= 0 && voice < primary_voices_) voices_[voice].changed = true;
}

void PolyKeyboardCore::AssignPoly(const NoteEvent* src, int count, uint32_t base, int n) {
    // The sum is kept in 64 bits because frame positions may wrap: 0xFFFFFFF0 plus 64 would be 48
    // in 32 bits, and every note of the chunk would look late.
    const uint64_t end = static_cast<uint64_t>(base) + static_cast<uint64_t>(n);
    for (int i = 0; i < count && entry_count_ < kMaxEntries; ++i) {
        const NoteEvent& note = src[i];
        if (note.frame_offset < base || note.frame_offset >= end) continue;
        const int key = note.note;
        if (key < 0 || key > 127) continue;
        if (note.velocity > 0) {
            // A key struck again while it is held moves to another voice, so that the old one can
            // ring out. The old voice is looked up before NoteOff frees the key, and gets a
            // note-off entry of its own at the same frame.
            if (variant_.keep_ringing && current_->IsKeyActive(key)) {
                const int old_voice = current_->VoiceOfKey(key);
                current_->NoteOff(key);
                // A single voice cannot be avoided: the re-strike takes it again.
                const int new_voice = current_->VoicesInUse() >= 2 ? current_->NoteOnAvoidingVoice(key, old_voice)
                                                                   : current_->NoteOn(key);
                AddEntry(note.frame_offset, key, note.velocity, note.channel, new_voice);
                if (old_voice >= 0 && new_voice != old_voice) AddEntry(note.frame_offset, key, 0, 0, old_voice);
            } else {
                AddEntry(note.frame_offset, key, note.velocity, note.channel, current_->NoteOn(key));
            }
        } else {
            AddEntry(note.frame_offset, key, 0, note.channel, current_->NoteOff(key));
        }
    }
}

// Plays everything on voice 0. Each event updates the tables of held keys, then the sounding key
// is chosen afresh, and an entry is made only if that choice changes. Hold 60, strike 64 and
// release it under the recency rule: 60 is chosen again and restarts with its own stored velocity.
// The tables outlive the chunk, since keys are held across chunks.
void PolyKeyboardCore::AssignMono(const NoteEvent* src, int count, uint32_t base, int n) {
    const uint64_t end = static_cast<uint64_t>(base) + static_cast<uint64_t>(n);
    for (int i = 0; i < count && entry_count_ < kMaxEntries; ++i) {
        const NoteEvent& note = src[i];
        if (note.frame_offset < base || note.frame_offset >= end) continue;
        const int key = note.note;
        if (key < 0 || key > 127) continue;
        mono_velocity_[key] = note.velocity;
        mono_extra_[key] = note.channel;
        mono_order_[key] = note.velocity > 0 ? ++mono_counter_ : 0;

        int chosen = -1;
        switch (settings_.voice_mode) {
            case 0:  // highest key
                for (int k = 127; k >= 0 && chosen < 0; --k)
                    if (mono_velocity_[k] > 0) chosen = k;
                break;
            case 1:  // lowest key
                for (int k = 0; k < 128 && chosen < 0; ++k)
                    if (mono_velocity_[k] > 0) chosen = k;
                break;
            case 2: {  // most recent key
                int best = 0;
                for (int k = 0; k < 128; ++k) {
                    if (mono_velocity_[k] > 0 && mono_order_[k] > best) {
                        best = mono_order_[k];
                        chosen = k;
                    }
                }
                // Winds the counter back to the newest key still held, so the next strike still
                // gets a higher number than every held key. With orders 1 and 2, releasing the
                // second key sets it back to 1.
                if (chosen >= 0) mono_counter_ = best;
                break;
            }
            // An unknown mode chooses no key, which releases the one that sounds.
            default: break;
        }
        // A note-off is sent only when no key is left to choose. Going from one key to another
        // sends just the new note-on, which restarts the voice.
        if (chosen < 0 && mono_key_ >= 0) {
            AddEntry(note.frame_offset, mono_key_, 0, 0, 0);
            mono_key_ = -1;
        }
        if (chosen >= 0 && chosen != mono_key_) {
            AddEntry(note.frame_offset, chosen, mono_velocity_[chosen], mono_extra_[chosen], 0);
            mono_key_ = chosen;
        }
    }
}

inline PolyKeyboardCore::TuningInputs PolyKeyboardCore::CurrentTuningInputs() const {
    const PolyKeyboardSettings& s = settings_;
    return TuningInputs{s.octave_detune,      s.semitone_detune,  s.tuning_int,
                        s.tuning_dec,         s.tuning_fine,      s.tuning_fine_modulation,
                        s.master_tuning_fine, s.master_tuning_ref, s.mixer_tuning_fine};
}

inline float PolyKeyboardCore::TuningOffset() const {
    // Every chunk asks; the settings it is made of seldom change. Compared
    // bit for bit, so a NaN or a signed zero is never taken for another
    // value, and field by field from the settings, with no copy made first.
    // Every field of TuningInputs is compared below: a new one must join.
    static_assert(sizeof(TuningInputs) == 4 * sizeof(int) + 5 * sizeof(float));
    const PolyKeyboardSettings& s = settings_;
    const TuningInputs& t = tuning_inputs_;
    using qvn::dsp::BitsOf;
    if (tuning_known_ && s.octave_detune == t.octave_detune && s.semitone_detune == t.semitone_detune &&
        s.tuning_int == t.tuning_int && s.tuning_dec == t.tuning_dec &&
        BitsOf(s.tuning_fine) == BitsOf(t.tuning_fine) &&
        BitsOf(s.tuning_fine_modulation) == BitsOf(t.tuning_fine_modulation) &&
        BitsOf(s.master_tuning_fine) == BitsOf(t.master_tuning_fine) &&
        BitsOf(s.master_tuning_ref) == BitsOf(t.master_tuning_ref) &&
        BitsOf(s.mixer_tuning_fine) == BitsOf(t.mixer_tuning_fine))
        return tuning_offset_;
    tuning_offset_ = WorkOutTuningOffset();
    tuning_inputs_ = CurrentTuningInputs();
    tuning_known_ = true;
    return tuning_offset_;
}

// Adds the tunings up in octaves: an octave detune of 1 and a semitone detune of 3 make 1.25.
// Version 1 also adds its reference frequency's distance from 440 Hz, so 880 adds 1. A sum that is
// not finite counts as 0, which keeps it out of the voices' pitches.
float PolyKeyboardCore::WorkOutTuningOffset() const {
    const PolyKeyboardSettings& s = settings_;
    float t = static_cast<float>(s.octave_detune) + s.tuning_fine + s.tuning_fine_modulation +
              static_cast<float>(s.semitone_detune) / 12.0f + s.master_tuning_fine - s.master_tuning_ref +
              s.mixer_tuning_fine;
    if (version_ == 1) {
        const float hz = static_cast<float>(s.tuning_int) + static_cast<float>(s.tuning_dec) * 0.01f;
        if (hz > 0.0f) t += std::log2(hz / 440.0f);
    }
    return std::isfinite(t) ? t : 0.0f;
}

// Moves sounding voices by the difference only, so the stretch and random error they got at
// note-on are kept: going from 0.5 to 0.75 adds 0.25. It must run before RenderVoices, where new
// notes add the cached offset themselves.
void PolyKeyboardCore::UpdateTuningOffset() {
    const float t = TuningOffset();
    if (t == cached_tuning_offset_) return;
    for (int v = 0; v < primary_voices_; ++v) {
        voices_[v].pitch += t - cached_tuning_offset_;
        voices_[v].constant = false;
    }
    cached_tuning_offset_ = t;
}

void PolyKeyboardCore::RecomputeReadIndices() {
    float d = settings_.unisson_delay * sample_rate_;
    if (!(d > 0.0f)) d = 0.0f;
    // Three delayed copies must fit in the ring.
    const float max_delay = static_cast<float>(kRingSize / 3 - PolyKeyboardCore::kMaxChunk);
    unison_delay_samples_ = static_cast<int>(d > max_delay ? max_delay : d);
    // Slot k trails the write index by k delays: at 100 samples the three read 100, 200 and 300
    // behind it.
    for (int k = 1; k <= 3; ++k) read_index_[k] = (write_index_ - k * unison_delay_samples_) & kRingMask;
}

// Loads a note into its voice. The countdown holds the gate low for a number of samples, so that a
// voice whose gate is already high still gets a new rising edge. With honest_gate there is a gap
// only in that case; other variants have one at each note-on, with a length of its own for a
// stolen voice in polyphonic playing.
void PolyKeyboardCore::ApplyNoteOn(VoiceRecord& r, int voice, const Entry& e) {
    float offset = 0.0f;
    if (variant_.honest_gate) {
        r.countdown = r.gate_level != 0.0f ? kRetriggerGap : 0;
    } else {
        r.countdown = kRetriggerGap;
        if (r.gate_level != 0.0f && settings_.mono_poly == 1) {
            r.countdown = kStolenGap;
            if (variant_.velocity_memory && pedal_) {
                // Under the pedal a stolen voice restarts quickly; the tiny pitch
                // offset keeps its model from repeating the previous note exactly.
                const int q = rng_.Next();
                offset = static_cast<float>(q) * 3.0517578e-11f;
                // The factor is 1 / 44100, so the gap lasts about 50 samples at 44.1 kHz and about
                // twice as many at 88.2 kHz.
                const float scaled = sample_rate_ * 2.2675737e-05f;
                r.countdown = static_cast<int>(scaled * 50.0f);
            }
        }
    }
    if (host_) host_->WakeVoice(voice);
    // Drawn for every note, whether or not the error below uses it, so the tuning type does not
    // change how far the random sequence advances.
    const int r_draw = rng_.Next();

    float p = key_table_[e.key] + offset;
    if (settings_.tuning_type == 0) {
        int ref_key = settings_.tuning_note_ref;
        ref_key = ref_key < 0 ? 0 : (ref_key > 127 ? 127 : ref_key);
        const float ref = key_table_[ref_key];
        // Stretch scales the distance from the reference key. Key 72 against reference 60 with a
        // stretch of 1.02 lands on 1.02 instead of 1.0; a stretch of 1 with no error leaves the
        // pitch alone.
        p = (p - ref) * settings_.stretch + ref + (static_cast<float>(r_draw) / 32768.0f) * settings_.error;
    }
    p += cached_tuning_offset_;
    r.pitch = Clamp(p, -10.0f, 10.0f);

    const int velocity = e.velocity > 127 ? 127 : e.velocity;  // a malformed data byte stays in range
    // With a curve of 1, velocity 64 gives 0.5. The velocity_memory variants spread the range over
    // -1 to 1, where the same note gives 0.
    float v = std::pow(static_cast<float>(velocity) / 128.0f, settings_.velocity_curve);
    if (variant_.velocity_memory) v = 2.0f * v - 1.0f;
    r.velocity = v;
    r.gate_level = 1.0f;
    // Drops a release still pending from the previous note, which would otherwise cut this one
    // short.
    r.release_in = 0;
    r.on_frame = e.frame;
    r.key = e.key;
    r.fourth = static_cast<float>(e.extra);
}

void PolyKeyboardCore::StepDeferredRelease(VoiceRecord& r) {
    if (r.release_in > 0 && --r.release_in == 0) {
        r.gate_level = 0.0f;
        r.countdown = 0;
    }
}

// Writes one voice's buffers in one of two ways. An unchanged voice only fills in the frames that
// do not yet hold its values; a changed one goes through the entry list and works out each sample,
// since its values may shift anywhere in the chunk.
void PolyKeyboardCore::RenderVoice(int v, float* const* outputs, int n, uint32_t base) {
    VoiceRecord& r = voices_[v];
    float* gate = Out(outputs, v, 0);
    float* pitch = Out(outputs, v, 1);
    float* velocity = Out(outputs, v, 2);
    float* fourth = variant_.channel_output ? Out(outputs, v, 3) : nullptr;

    if (!r.changed) {
        if (r.Settled(n)) return;
        // Only the part not yet written is filled: after a uniform chunk of 16 frames, one of 64
        // starts at frame 16.
        const int start = r.constant ? r.constant_count : 0;
        // The buffer holds one value throughout only when no retrigger gap
        // runs out inside it; otherwise the next chunk must rewrite it.
        const bool uniform = r.countdown == 0 && r.release_in == 0;
        if (start < n) {
            if (r.gate_level != r.last_gate && r.gate_level > 0.0f && host_) host_->WakeVoice(v);
            for (int i = start; i < n; ++i) {
                StepDeferredRelease(r);
                if (r.countdown > 0) {
                    gate[i] = 0.0f;
                    --r.countdown;
                } else {
                    gate[i] = r.gate_level;
                }
                pitch[i] = r.pitch;
                velocity[i] = r.velocity;
                if (fourth) fourth[i] = r.fourth;
            }
            r.last_gate = r.gate_level;
        }
        r.constant = uniform;
        r.constant_count = r.constant ? n : 0;
        return;
    }

    int j = 0;
    float last = r.last_gate;
    for (int i = 0; i < n; ++i) {
        const uint64_t now = static_cast<uint64_t>(base) + static_cast<uint64_t>(i);
        // Entries due at or before this frame are applied before its sample is written, so a note
        // acts on its own frame. The list is shared by all voices, hence j also steps over entries
        // that belong to others.
        for (; j < entry_count_ && entries_[j].frame <= now; ++j) {
            const Entry& e = entries_[j];
            if (e.voice != v) continue;
            if (e.velocity > 0) {
                ApplyNoteOn(r, v, e);
            } else if (r.countdown > 0 && r.gate_level != 0.0f && r.key == e.key) {
                // Released before its deferred start (a stolen voice waits for
                // the old note to fade): it still sounds, as long as it was
                // held, once the wait is over.
                const uint32_t held = e.frame - r.on_frame;
                // The extra 1 is there because StepDeferredRelease counts down before the gate is
                // read. With 10 samples of gap left and 40 held, release_in is 51: ten low
                // samples, forty high ones, and the gate closes on the next. The time held counts
                // up to kMaxChunk at most.
                r.release_in = r.countdown + static_cast<int>(held < kMaxChunk ? held : kMaxChunk) + 1;
            } else {
                r.countdown = 0;
                r.gate_level = 0.0f;
                r.release_in = 0;
            }
        }
        StepDeferredRelease(r);
        float g;
        if (r.countdown > 0) {
            g = 0.0f;
            --r.countdown;
        } else {
            g = r.gate_level;
        }
        if (!variant_.honest_gate) {
            if (g != last && g > 0.0f && host_) host_->WakeVoice(v);
            last = g;
        }
        gate[i] = g;
        pitch[i] = r.pitch;
        velocity[i] = r.velocity;
        if (fourth) fourth[i] = r.fourth;
    }
    if (!variant_.honest_gate) r.last_gate = last;
    // The buffer may hold several values now, so the next chunk writes it in full before the voice
    // can count as settled.
    r.constant = false;
    r.constant_count = 0;
}

// True when this chunk would leave the buffers exactly as they are, so that Process may skip
// assignment and rendering. Whatever can alter an output has to be tested here, or it would go
// unnoticed while the voices rest. The bend must have come back to 0 as well, as its ramp can
// outlast the wheel's movement.
inline bool PolyKeyboardCore::Resting(const PolyKeyboardInput& in, int bend_value, int n) const {
    return settled_frames_ >= n && hold_.Output().Count() == 0 && cached_unison_mode_ == 0 && !refresh_ &&
           !(in.all_notes_off && !just_reset_) && settings_.mono_poly == cached_mono_poly_ &&
           settings_.unisson_delay == cached_unison_delay_ && bend_value == 8192 && bend_current_ == 0.0f &&
           bend_target_ == 0.0f && TuningOffset() == cached_tuning_offset_;
}

// Adds the wheel to the rendered pitches as a linear ramp and tells whether it touched them.
// Halfway up, at 12288, the target is half of bend_range_. The ramp goes on across chunks.
bool PolyKeyboardCore::ApplyBend(int w, float* const* outputs, int n) {
    if (w == 8192 && bend_current_ == 0.0f && bend_target_ == 0.0f) return false;
    const float b = static_cast<float>(w - 8192) * bend_range_ / 8192.0f;
    // A running ramp is not redirected. A wheel movement made meanwhile is picked up by a later
    // chunk, once the ramp has ended.
    if (b != bend_target_ && bend_remaining_ == 0 && std::fabs(bend_target_ - b) > 1e-6f) {
        bend_target_ = b;
        if (b != bend_current_) {
            bend_step_ = (b - bend_current_) / static_cast<float>(kBendRampLength);
            bend_remaining_ = kBendRampLength;
        }
    }
    for (int i = 0; i < n; ++i) {
        bend_buffer_[i] = bend_current_;
        if (bend_remaining_ == 1) {
            // The last step takes the target itself instead of adding once more. Rounding would
            // otherwise leave a small remainder, and the exact comparisons with 0 would fail after
            // the wheel returns to centre.
            bend_current_ = bend_target_;
            bend_remaining_ = 0;
        } else if (bend_remaining_ > 1) {
            bend_current_ += bend_step_;
            --bend_remaining_;
        }
    }
    for (int v = 0; v < primary_voices_; ++v) {
        float* pitch = Out(outputs, v, 1);
        for (int i = 0; i < n; ++i) pitch[i] += bend_buffer_[i];
        // The bend was added in place, so the base pitch must be written again next time; if the
        // voice counted as constant, the bend would be added on top of itself.
        voices_[v].constant = false;
    }
    return true;
}

// Records each primary voice in its rings, then fills the copy voices from delayed positions with
// a pitch offset. It must run after the bend, so that the copies carry it too, and before
// AdvanceRings, since it writes at the present write index.
void PolyKeyboardCore::WriteUnisonCopies(float* const* outputs, int n) {
    const int mode = cached_unison_mode_;
    const int g = primary_voices_;
    float e = settings_.unisson_detune;
    if (variant_.clamp_unison_detune) {
        // Exponential modulation: 0 adds nothing and 1 adds about 1.0, the upper end of the clamp
        // below.
        e += (std::exp2(15.273249626159679f * settings_.unisson_detune_modulation) - 1.0f) * 2.5252518512158e-5f;
        e = Clamp(e, 0.001f, 1.0f);
    }
    struct Copy {
        int index;  // read index slot
        int target;  // voice offset in multiples of g
        float detune;
    };
    // With a detune of 0.01 the copies lie 0.01 above, 0.01 below and 0.02 above the primary. Mode
    // 1 uses the first copy only.
    const Copy copies[3] = {{1, 1, e}, {2, 2, -e}, {3, 3, 2.0f * e}};
    const int copy_count = mode == 2 ? 3 : 1;
    const size_t ring_stride = kRingSize;
    for (int v = 0; v < g && v < ring_voices_; ++v) {
        float* ring_base = rings_.get() + static_cast<size_t>(v) * ring_count_ * ring_stride;
        for (int k = 0; k < ring_count_; ++k) {
            float* ring = ring_base + k * ring_stride;
            const float* src = Out(outputs, v, k);
            for (int i = 0; i < n; ++i) ring[(write_index_ + i) & kRingMask] = src[i];
        }
        const bool primary_active = host_ && host_->VoiceActive(v);
        for (int c = 0; c < copy_count; ++c) {
            // With four primaries, voice 1 is copied to voices 5, 9 and 13. Targets past the
            // capacity have no buffers and are skipped.
            const int target = copies[c].target * g + v;
            if (target >= capacity_) continue;
            const int lag = copies[c].index * unison_delay_samples_;
            const int read = read_index_[copies[c].index];
            for (int k = 0; k < ring_count_; ++k) {
                const float* ring = ring_base + k * ring_stride;
                float* dst = Out(outputs, target, k);
                const float add = k == 1 ? copies[c].detune : 0.0f;
                for (int i = 0; i < n; ++i) {
                    // Positions from before the last clear read as silence.
                    const float value = ring_fill_ + i >= lag ? ring[(read + i) & kRingMask] : 0.0f;
                    dst[i] = value + add;
                }
            }
            // Copies never receive notes of their own, so the host has to be told to keep them
            // awake as long as the primary is active.
            if (primary_active) host_->WakeVoice(target);
        }
    }
}

// Renders at most kMaxChunk frames; a longer request is cut short, so callers have to step through
// a block in chunks. The order matters: the hold stage fills its output first, mode switches
// follow, and only then can the resting test tell whether anything is left to do.
void PolyKeyboardCore::Process(const PolyKeyboardInput& in, float* const* outputs, int n, PolyKeyboardHost* host) {
    rested_ = false;
    if (n <= 0 || !outputs) return;
    if (n > kMaxChunk) n = kMaxChunk;
    host_ = host;
    bool wrote = ClearPendingGates(outputs);  // an output written before the resting test

    if (!in.has_midi) {
        for (int v = 0; v < primary_voices_; ++v)
            for (int k = 0; k < ring_count_; ++k)
                std::memset(Out(outputs, v, k), 0, sizeof(float) * static_cast<size_t>(n));
        // The buffers hold silence now instead of the voices' values. Without this, settled voices
        // would stay silent after MIDI returns.
        ForgetWrittenBuffers();
        EndChunk(n);
        return;
    }
    const int bend_value = BendValue(in);
    SelectAllocatorForVoiceMode();
    pedal_ = in.sustain && settings_.do_hold_pedal > 0;
    hold_.Process(pedal_, in.notes, in.note_count, &read_position_, frame_position_, n, false,
                  !variant_.keep_ringing, variant_.velocity_memory);
    if (FollowModeSwitches(outputs, n)) wrote = true;
    const bool arp_on = cached_arp_active_;
    if (!arp_on && Resting(in, bend_value, n)) {
        // A chunk counts as rested only if nothing was written, and that includes gates cleared
        // earlier in this call.
        rested_ = !wrote;
        AdvanceRings(n);
        EndChunk(n);
        return;
    }
    const uint32_t base = AssignNotes(in, n, arp_on);
    // Comes before rendering, so voices already sounding are shifted first and notes that start in
    // this chunk take up the new offset.
    UpdateTuningOffset();
    if (settings_.unisson_delay != cached_unison_delay_) {
        RecomputeReadIndices();
        cached_unison_delay_ = settings_.unisson_delay;
    }
    ReportNotes(base);
    RenderVoices(outputs, n, base, bend_value);
    if (cached_unison_mode_ == 1 || cached_unison_mode_ == 2) WriteUnisonCopies(outputs, n);
    AdvanceRings(n);
    EndChunk(n);
}

bool PolyKeyboardCore::ClearPendingGates(float* const* outputs) {
    if (pending_gate_clear_from_ < 0) return false;
    // Clears kMaxChunk frames and not just this chunk's, because it happens once and a later chunk
    // may be longer.
    for (int v = pending_gate_clear_from_; v < capacity_; ++v)
        std::memset(Out(outputs, v, 0), 0, sizeof(float) * kMaxChunk);
    pending_gate_clear_from_ = -1;
    return true;
}

// The key tables hold either played keys or arpeggiator steps, so switching the arpeggiator
// forgets both and refresh_ releases what sounds. Returns true only if the unison switch wrote to
// the gates.
bool PolyKeyboardCore::FollowModeSwitches(float* const* outputs, int n) {
    const bool arp_on = settings_.arp_active > 0;
    if (arp_on != cached_arp_active_) {
        cached_arp_active_ = arp_on;
        arp_.ClearKeys();
        for (int& v : mono_velocity_) v = 0;
        refresh_ = true;
    }
    if (settings_.unisson_mode == cached_unison_mode_) return false;
    ApplyUnisonSwitch(outputs, n);
    return true;
}

uint32_t PolyKeyboardCore::AssignNotes(const PolyKeyboardInput& in, int n, bool arp_on) {
    // The held notes, or the arpeggiator's steps over them.
    const NoteEvent* source = hold_.Output().Data();
    int source_count = hold_.Output().Count();
    uint32_t base = frame_position_;
    if (arp_on) {
        int rp = 0;
        arp_.Process(settings_.arp, source, source_count, &rp, in.clock, frame_position_, n, in.sustain);
        source = arp_.Output().Data();
        source_count = arp_.Output().Count();
        // The arpeggiator counts frames from the start of the chunk, the hold stage from the
        // running frame position. Entries keep the base of their source, and reporting and
        // rendering must be given the same one.
        base = 0;
    }
    // Must come before AllNotesOff and the assignment, which set these marks again for the voices
    // they touch.
    for (int v = 0; v < capacity_; ++v) voices_[v].changed = false;
    if ((in.all_notes_off && !just_reset_) || refresh_ || settings_.mono_poly != cached_mono_poly_) AllNotesOff();
    entry_count_ = 0;
    if (settings_.mono_poly == 1) AssignPoly(source, source_count, base, n);
    else AssignMono(source, source_count, base, n);
    return base;
}

void PolyKeyboardCore::ReportNotes(uint32_t base) {
    if (!host_) return;
    for (int i = 0; i < entry_count_; ++i) {
        const Entry& e = entries_[i];
        // The host gets the offset within the chunk: frame 1000 with a base of 960 is reported as
        // 40.
        if (e.voice >= 0 && e.voice < primary_voices_) host_->NoteOut(e.voice, e.frame - base, e.key, e.velocity);
    }
}

void PolyKeyboardCore::RenderVoices(float* const* outputs, int n, uint32_t base, int bend_value) {
    int settled = kMaxChunk;
    for (int v = 0; v < primary_voices_; ++v) {
        VoiceRecord& r = voices_[v];
        if (!r.Settled(n)) RenderVoice(v, outputs, n, base);
        const int held = r.constant ? r.constant_count : 0;
        // The voice with the fewest constant frames decides how long a later chunk may be and
        // still rest. Any bend sets the count to 0, because it changed the pitch buffers.
        settled = held < settled ? held : settled;
    }
    settled_frames_ = ApplyBend(bend_value, outputs, n) ? 0 : settled;
}

// All positions move by the same amount, which keeps each copy's delay fixed. The fill count stops
// at kRingSize, where the whole ring counts as filled.
inline void PolyKeyboardCore::AdvanceRings(int n) {
    write_index_ = (write_index_ + n) & kRingMask;
    for (int k = 1; k <= 3; ++k) read_index_[k] = (read_index_[k] + n) & kRingMask;
    ring_fill_ = ring_fill_ + n > kRingSize ? kRingSize : ring_fill_ + n;
}

// Every path of Process that handles a chunk ends here, so the frame position stays in step even
// when nothing was rendered. The one-time requests refresh_ and just_reset_ are used up, and the
// host pointer is kept for the length of a call only.
inline void PolyKeyboardCore::EndChunk(int n) {
    frame_position_ += static_cast<uint32_t>(n);
    cached_mono_poly_ = settings_.mono_poly;
    refresh_ = false;
    just_reset_ = false;
    host_ = nullptr;
}

}  // namespace qvn::keyboard
