/*
 * Turns MIDI events into a gate and two pitch signals, one sample at a time. Process applies the
 * events due at a sample through Handle, which updates the key tables, the pedal and the bend, and
 * then computes the outputs from that state. down_ marks keys physically held and sounding_ those
 * still heard, including keys held by the pedal; down_count_ and sounding_count_ must change
 * together with them. The gate depends on sounding_count_, the pitch on note_pitch_ and bend_.
 */
#include "modules/electric_piano/felmark_modulation_hub.h"

#include <string>
#include <vector>

#include "modular/dsp/pitch_units.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

// The values are the parameter ids, counted up from 1; ParameterChanged compares against them.
enum { kGateSource = 1, kTuneSource, kBendRange, kFixedPitch, kTranspose, kFineTranspose, kDetune };

// An entry's index is its range in semitones, which BendTarget relies on: 0 to 23, then "2
// octaves" at index 24.
std::vector<std::string> BendRangeNames() {
    std::vector<std::string> names;
    names.reserve(25);
    names.emplace_back("0 semitones");
    names.emplace_back("1 semitone");
    for (int i = 2; i <= 23; ++i) names.push_back(std::to_string(i) + " semitones");
    names.emplace_back("2 octaves");
    return names;
}

}  // namespace

void FelmarkModulationHub::Declare(std::istream&) {
    // One millisecond in whole frames: 44 at 44100 Hz.
    const int ramp = sample_rate_ / 1000;
    gate_source_.Init(kGateSource, 0, "gate_source", "Always On", "MIDI Gate", nullptr);
    tune_source_.Init(kTuneSource, 0, "tune_source", "Param", "MIDI Gate", nullptr);
    bend_range_.InitFromVector(kBendRange, 1, "pitch_bend_range", BendRangeNames());
    fixed_pitch_.InitSmooth(kFixedPitch, -4.0f, 4.0f, 0.0f, ramp, "fixed_pitch", 22);
    transpose_.Init(kTranspose, -48.0f, 48.0f, 0.0f, "transpose", 22);
    fine_transpose_.InitSmooth(kFineTranspose, -0.5f, 0.5f, 0.0f, ramp, "fine_transpose", 22);
    detune_.InitSmooth(kDetune, -kSemitone, kSemitone, 0.0f, ramp, "detune", 22);
    for (int k = 0; k < 128; ++k) down_[k] = sounding_[k] = 0;
    sustain_ = false;
    down_count_ = sounding_count_ = 0;
    top_key_ = 0;
    // The pitch of key 0: (0 - 60) / 12 = -5 octaves.
    note_pitch_ = -5.0f;
    raw_bend_ = 0.0f;
    bend_.current = bend_.target = bend_.step = 0.0f;
    bend_.remaining = 0;
    bend_.length = ramp;
    Parameter* params[] = {&gate_source_, &tune_source_, &bend_range_, &fixed_pitch_,
                           &transpose_,   &fine_transpose_, &detune_};
    for (Parameter* p : params) RegisterParameter(p, 0);
}

float FelmarkModulationHub::BendTarget() const noexcept {
    // A raw bend of 0.5 with a range of 2 semitones gives 0.5 * 2 / 12 = 0.083 octaves.
    return raw_bend_ * (1.0f / 12.0f) * static_cast<float>(bend_range_.Index());
}

void FelmarkModulationHub::ParameterChanged(int param_id, int cause) {
    if (param_id != kBendRange) return;
    // The bend in force is rescaled to the new range: gliding for a message, at once for any other
    // cause.
    if (cause == PARAM_CHANGED_MESSAGE)
        bend_.SetTarget(BendTarget());
    else
        bend_.Jump(BendTarget());
}

void FelmarkModulationHub::NoteOn(int k) noexcept {
    // A repeated note-on for a held key must not count twice.
    if (down_[k]) return;
    const bool none_sounding = sounding_count_ == 0;
    down_[k] = 1;
    ++down_count_;
    // A key struck again while the pedal holds it is already counted as sounding.
    if (!sounding_[k]) {
        sounding_[k] = 1;
        ++sounding_count_;
    }
    // After silence any key sets the pitch; otherwise only a higher one does. Key 72 gives (72 -
    // 60) / 12 = 1 octave.
    if (none_sounding || k > top_key_) {
        top_key_ = k;
        note_pitch_ = static_cast<float>(k - 60) / 12.0f;
    }
}

void FelmarkModulationHub::NoteOff(int k) noexcept {
    if (!down_[k]) return;
    down_[k] = 0;
    if (down_count_ > 0) --down_count_;
    if (!sustain_ && sounding_[k]) {
        sounding_[k] = 0;
        if (sounding_count_ > 0) --sounding_count_;
    }
    // When the last key ends, the pitch stays where it was. Otherwise the search goes down from k;
    // if the pedal still holds k, it finds k itself and nothing changes.
    if (k == top_key_ && sounding_count_ != 0) {
        top_key_ = 0;
        note_pitch_ = -5.0f;
        for (int j = k; j >= 0; --j) {
            if (sounding_[j]) {
                top_key_ = j;
                note_pitch_ = static_cast<float>(j - 60) / 12.0f;
                break;
            }
        }
    }
}

void FelmarkModulationHub::Handle(const MidiEvent& e) noexcept {
    // The channel bits are masked off, so events of all channels are treated alike.
    const int status = e.status & 0xF0;
    if (status == 0xB0 && e.data1 == 64) {
        if (e.data2 >= 64) {
            sustain_ = true;
        } else {
            sustain_ = false;
            // Lifting the pedal ends the keys it alone was holding; those still pressed sound on.
            for (int k = 0; k < 128; ++k) sounding_[k] = down_[k];
            sounding_count_ = down_count_;
        }
    } else if (qvn::midi::IsNoteOn(e)) {
        NoteOn(e.data1 & 0x7F);
    } else if (qvn::midi::IsNoteOff(e)) {
        NoteOff(e.data1 & 0x7F);
    } else if (status == 0xB0 && e.data1 == 123) {
        // Controller 123 releases the keys but respects the pedal: what it holds sounds until it
        // lifts. Controller 120 below silences everything and drops the pedal too.
        for (uint8_t& d : down_) d = 0;
        down_count_ = 0;
        if (!sustain_) {
            for (uint8_t& s : sounding_) s = 0;
            sounding_count_ = 0;
        }
    } else if (status == 0xB0 && e.data1 == 120) {
        sustain_ = false;
        for (int k = 0; k < 128; ++k) down_[k] = sounding_[k] = 0;
        down_count_ = sounding_count_ = 0;
    } else if (status == 0xE0) {
        raw_bend_ = PitchBendValue(e.data1, e.data2);
        bend_.SetTarget(BendTarget());
    }
}

void FelmarkModulationHub::Process(uint32_t frames) {
    MidiEventList* events = TakeBlockEvents(frames);
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    float* gate = GetOutput(1);
    float* pitch1 = GetOutput(2);
    float* pitch2 = GetOutput(3);
    if (!in1 || !in2 || !gate || !pitch1 || !pitch2) return;
    // Read once per block, so transposition steps where the smoothed parameters glide.
    const float t = transpose_.InternalValue();
    const bool follow_keys = tune_source_.Index() > 0;
    const bool always_on = gate_source_.Index() == 0;
    const uint64_t count = events ? events->Count() : 0;
    uint64_t next = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        while (next < count && events->GetConst(next).frame_offset <= i) Handle(events->GetConst(next++));
        const float d = detune_.Ramp().current;
        // The fixed pitch ignores keys, bend and both transpositions; detune still applies to it.
        const float p = follow_keys ? bend_.current + note_pitch_ + (fine_transpose_.Ramp().current + t) * kSemitone
                                    : fixed_pitch_.Ramp().current;
        // Detune moves the outputs apart by twice its value: 0.01 octaves puts them 0.02 apart.
        pitch1[i] = in1[i] + d + p;
        pitch2[i] = in2[i] - d + p;
        gate[i] = always_on || sounding_count_ > 0 ? 1.0f : 0.0f;
        // The bend glide runs on even while the fixed pitch is selected.
        bend_.Advance();
        for (t_smooth_var* r : smooth_vars_) r->Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_felmark_modulation_hub(const char* construction) {
    return create_standard_module<qvn::electric_piano::FelmarkModulationHub>(construction);
}
