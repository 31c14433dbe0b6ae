// MIDI to control signals; see midi_to_cv.h.
#include "modules/keyboard/midi_to_cv.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/pitch_units.h"
#include "modular/midi_event.h"
#include "modular/module.h"

namespace qvn::keyboard {

namespace {

// Renders gate, pitch and velocity signals from one event list, piece by piece. Process walks the
// events in frame order; before an event changes a value, the affected output is written up to
// that frame with the old one, and the remainder is written after the last event. Each signal has
// its own write position, so an event touches only the outputs it concerns. Ramps, vibrato phase
// and gap counters carry over from chunk to chunk. The second module puts knobs and choices in
// front of the same engine and copies their values into its plain parameters.
constexpr float kControllerScale = 0.007874016f;  // 1 / 127

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// ---- direct_midi_to_cv_basic -------------------------------------------------------------------

void DirectMidiToCvBasicModule::Declare(std::istream&) {
    EnableIdleProcessing(true);
    // The number of samples in a millisecond, rounded down: 44 at 44100 Hz. Bend and controller
    // depth glide over this length to avoid steps.
    const int ms = GetSampleRate() / 1000;
    bend_ramp_.length = ms;
    cc_depth_ramp_.length = ms;
    lfo_wave_init(wave_, kLfoSine);
    envelope_.sample_rate = static_cast<float>(GetSampleRate());
    envelope_.test_sample_rate = envelope_.sample_rate;
    // The order matters: ApplyPlain sets the delay time as segment 0 and the fade time as segment
    // 1.
    envelope_.AddSegment(0.0f, 0.0f, 0, false);  // the delay
    envelope_.AddSegment(1.0f, 0.0f, 0, true);   // the fade-in

    bend_range_.Init(kPitchBendRange, 0.0f, kUnboundedParameter, 5.0f, "PitchBendRange");
    vibrato_on_.Init(kVibratoOnOff, 0.0f, 1.0f, 1.0f, "VibratoOnOff");
    vibrato_error_.Init(kVibratoError, 0.0f, kUnboundedParameter, 0.0f, "VibratoError");
    vibrato_delay_.Init(kVibratoDelay, 0.0f, kUnboundedParameter, 0.0f, "VibratoDelay");
    vibrato_fade_.Init(kVibratoFade, 0.0f, kUnboundedParameter, 0.0f, "VibratoFade");
    vibrato_rate_.Init(kVibratoRate, 5.9604645e-08f, kUnboundedParameter, 0.25f, "VibratoRate");
    cc_depth_.Init(kVibratoMidiCCDepth, 0.0f, kUnboundedParameter, 0.05f, "VibratoMidiCCDepth");
    vibrato_amount_.id = kVibratoAmount;
    vibrato_amount_.name = "VibratoAmount";
    vibrato_amount_.min = 0.0f;
    vibrato_amount_.max = kUnboundedParameter;
    // The amount glides over 50 ms, 2400 samples at 48000 Hz.
    vibrato_amount_.ramp = t_smooth_var{0.0f, 0.0f, 0.0f, 0, static_cast<int32_t>(GetSampleRate() * 0.05f)};
    vibrato_amount_.changed = true;
    midi_ctrl_.Init(kVibratoMidiCtrl, 0.0f, 127.0f, 1.0f, "VibratoMidiCtrl");
    detune_.Init(kDetune, -kUnboundedParameter, kUnboundedParameter, 0.0f, "Detune");
    fine_tune_.Init(kFineTune, -kUnboundedParameter, kUnboundedParameter, 0.0f, "FineTune");

    RegisterParameter(&bend_range_, 0);
    RegisterParameter(&vibrato_on_, 0);
    RegisterParameter(&vibrato_error_, 0);
    RegisterParameter(&vibrato_delay_, 0);
    RegisterParameter(&vibrato_fade_, 0);
    RegisterParameter(&vibrato_rate_, 0);
    RegisterParameter(&cc_depth_, 0);
    RegisterParameter(&vibrato_amount_, 0);
    RegisterParameter(&midi_ctrl_, PARAM_NO_LOAD);
    RegisterParameter(&detune_, 0);
    RegisterParameter(&fine_tune_, 0);
    SetInputEvents(1);
}

// kVibratoAmount has no entry because it is a smoothed parameter of another type. It yields null,
// so callers must deal with that id first.
DirectParameter* DirectMidiToCvBasicModule::Plain(int id) noexcept {
    switch (id) {
        case kPitchBendRange: return &bend_range_;
        case kVibratoOnOff: return &vibrato_on_;
        case kVibratoError: return &vibrato_error_;
        case kVibratoDelay: return &vibrato_delay_;
        case kVibratoFade: return &vibrato_fade_;
        case kVibratoRate: return &vibrato_rate_;
        case kVibratoMidiCCDepth: return &cc_depth_;
        case kVibratoMidiCtrl: return &midi_ctrl_;
        case kDetune: return &detune_;
        case kFineTune: return &fine_tune_;
        default: return nullptr;
    }
}

void DirectMidiToCvBasicModule::ParameterChanged(int id, int cause) { ApplyPlain(id, cause); }

void DirectMidiToCvBasicModule::ApplyPlain(int id, int cause) {
    switch (id) {
        case kPitchBendRange:
            // With the bend at centre the target is 0 for every range, so there is nothing to
            // update. A bend of 0.5 with a range of 4 gives two semitones, a sixth of an octave.
            if (bend_ != 0.0f) bend_ramp_.SetTarget(bend_ * bend_range_.value * kSemitone);
            break;
        case kVibratoMidiCCDepth:
            cc_depth_ramp_.SetTarget(cc_value_ * cc_depth_.value);
            // Only a change that comes as a message glides; for other causes the depth takes its
            // new value at once.
            if (cause != PARAM_CHANGED_MESSAGE) cc_depth_ramp_.Snap();
            break;
        case kVibratoRate:
        case kVibratoError: {
            // The random deviation is drawn when the rate or the error changes and then stays
            // until the next such change. It is scaled by the error and applied as a power of two,
            // so the error is in octaves of rate.
            const float u = 1.0f + static_cast<float>(random_.Next()) * -6.1037019e-05f;
            const float r = u * vibrato_error_.value;
            // The increment is in cycles per sample: a rate of 6 at 48000 Hz, with no error, gives
            // 0.000125.
            phase_increment_ = fast_exp2(r) * vibrato_rate_.value / static_cast<float>(GetSampleRate());
            break;
        }
        case kVibratoDelay: envelope_.SetSegmentTime(0, vibrato_delay_.value); break;
        case kVibratoFade: envelope_.SetSegmentTime(1, vibrato_fade_.value); break;
        default: break;
    }
}

// Brings the modulation to rest at its targets and restarts the vibrato. The held key, its pitch,
// the velocity, the bend and the tuning table are kept.
void DirectMidiToCvBasicModule::Reset() {
    bend_ramp_.Snap();
    cc_depth_ramp_.Snap();
    phase_ = 0.0f;
    envelope_.Reset();
    vibrato_amount_.ramp.Snap();
}

void DirectMidiToCvBasicModule::IdleProcess(uint32_t frames) {
    const MidiEventList* events = GetInputEvents(1);
    if (events && events->Count() > 0) {
        // Events are followed even when idle, so key, bend, controller and tuning are current when
        // output resumes. The flag keeps the renderers from writing to any output.
        idle_ = true;
        Process(frames);
        idle_ = false;
    }
    // This must come after Process, which clears the flag. The next active chunk then starts from
    // settled ramps instead of finishing an old glide.
    reset_pending_ = true;
}

void DirectMidiToCvBasicModule::RenderGate(uint32_t to) noexcept {
    float* out = idle_ ? nullptr : GetOutput(1);
    // The sample at `to` is not written; it belongs to the state after the event. The gap counter
    // runs down even without an output buffer and may reach into the next chunk.
    for (; gate_pos_ < to; ++gate_pos_) {
        float v;
        if (gate_gap_ > 0) {
            --gate_gap_;
            v = 0.0f;
        } else {
            v = held_ ? 1.0f : 0.0f;
        }
        if (out) out[gate_pos_] = v;
    }
}

void DirectMidiToCvBasicModule::RenderVelocity(uint32_t to) noexcept {
    float* out = idle_ ? nullptr : GetOutput(3);
    for (; velocity_pos_ < to; ++velocity_pos_) {
        float v;
        // The old velocity is held while the gate is low, so the new one appears together with the
        // new gate edge.
        if (velocity_hold_ > 0) {
            --velocity_hold_;
            v = previous_velocity_;
        } else {
            v = velocity_;
        }
        if (out) out[velocity_pos_] = v;
    }
}

float DirectMidiToCvBasicModule::VibratoTerm() noexcept {
    const float env = envelope_.SetGate(true, 0.0f, 0.0f, 1);
    // The delay and fade-in shape only the vibrato amount. The depth from the controller bypasses
    // the envelope and acts at once.
    const float depth = env * vibrato_amount_.ramp.current + cc_depth_ramp_.current;
    return depth * vibrato_on_.value * lfo_wave_value(wave_, phase_);
}

void DirectMidiToCvBasicModule::AdvanceModulation() noexcept {
    bend_ramp_.Advance();
    cc_depth_ramp_.Advance();
    vibrato_amount_.ramp.Advance();
    // Phase counts cycles and is wrapped so that it does not grow and lose precision.
    phase_ += phase_increment_;
    while (phase_ > 1.0f) phase_ -= 1.0f;
}

void DirectMidiToCvBasicModule::RenderPitch(uint32_t to) noexcept {
    if (idle_) {
        // Nothing is computed when idle, but the position still moves on and never goes back.
        pitch_pos_ = to > pitch_pos_ ? to : pitch_pos_;
        return;
    }
    float* pitch = GetOutput(2);
    float* bare = GetOutput(4);
    float* modulation = GetOutput(5);
    // The three outputs are written in step, so if one is absent none is written.
    if (!pitch || !bare || !modulation) {
        pitch_pos_ = to;
        return;
    }
    const float t = detune_.value + fine_tune_.value;
    // After a legato change the old note's pitch goes on for the length of the gate gap, while
    // bend and vibrato keep moving. The loop also stops at `to`, leaving the rest of the hold for
    // the next call.
    while (pitch_hold_ > 0 && pitch_pos_ < to) {
        --pitch_hold_;
        const float w = VibratoTerm();
        const float bend = bend_ramp_.current;
        pitch[pitch_pos_] = t + bend + w + previous_pitch_;
        bare[pitch_pos_] = previous_pitch_ + t;
        modulation[pitch_pos_] = bend;
        AdvanceModulation();
        ++pitch_pos_;
    }
    if (pitch_pos_ >= to) return;
    // Vibrato counts as moving if it is switched on and either depth is non-zero or on its way to
    // a new value.
    const bool vibrato_moves =
        vibrato_on_.value != 0.0f && (cc_depth_ramp_.IsRamping() || cc_depth_ramp_.current != 0.0f ||
                                      vibrato_amount_.ramp.IsRamping() || vibrato_amount_.ramp.current != 0.0f);
    if (bend_ramp_.IsRamping() || vibrato_moves) {
        for (; pitch_pos_ < to; ++pitch_pos_) {
            const float m = VibratoTerm() + bend_ramp_.current;
            pitch[pitch_pos_] = t + m + note_pitch_;
            bare[pitch_pos_] = note_pitch_ + t;
            modulation[pitch_pos_] = m;
            AdvanceModulation();
        }
    } else {
        // With the bend settled and no vibrato, all three values are constant over the stretch, so
        // they are worked out once and the per-sample modulation work is skipped.
        const float p = t + bend_ramp_.current + note_pitch_;
        const float b = note_pitch_ + t;
        const float m = bend_ramp_.current;
        for (; pitch_pos_ < to; ++pitch_pos_) {
            pitch[pitch_pos_] = p;
            bare[pitch_pos_] = b;
            modulation[pitch_pos_] = m;
        }
    }
}

void DirectMidiToCvBasicModule::Process(uint32_t frames) {
    if (reset_pending_) {
        Reset();
        reset_pending_ = false;
    }
    gate_pos_ = velocity_pos_ = pitch_pos_ = 0;
    // Starts at -1, which no frame can equal, so a chunk without a note-off never looks like a
    // re-strike.
    int64_t last_off_frame = -1;
    const MidiEventList* events = GetInputEvents(1);
    const uint64_t count = events ? events->Count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const MidiEvent& e = events->GetConst(i);
        const uint32_t frame = e.frame_offset;
        // Stopping here relies on the list being sorted by frame.
        if (frame >= frames) break;
        const uint8_t kind = e.status & 0xF0;
        if (kind == 0x90 && e.data2 > 0) {
            const int key = e.data1 & 0x7F;
            // Both signals are written up to this frame before any of the note state below is
            // replaced. The envelope restarts only after that, because the old note's last samples
            // still use it.
            RenderGate(frame);
            RenderPitch(frame);
            envelope_.Reset();
            // Maps velocity 1 to 127 onto -1 to 1: 1 gives -1, 64 gives 0 and 127 gives 1.
            const float v = static_cast<float>(e.data2) * 0.015873017f - 1.0158731f;
            if (v != velocity_) RenderVelocity(frame);
            // A note-off in the same frame leaves no low gate sample of its own, so it is treated
            // like a legato change. For a note at frame 100 the gate is 0 on frames 100 to 115; at
            // 116 it rises together with the new pitch and velocity.
            if (held_ || last_off_frame == static_cast<int64_t>(frame)) {
                gate_gap_ = pitch_hold_ = velocity_hold_ = kGapSamples;
            }
            previous_pitch_ = note_pitch_;
            previous_velocity_ = velocity_;
            held_ = true;
            key_ = key;
            // Key 72 is 12 semitones above key 60, so it gives one octave plus its own tuning
            // offset.
            note_pitch_ = static_cast<float>(key - 60) * kSemitone + tuning_[key];
            velocity_ = v;
            // A note-on with velocity 0 also ends here and counts as a note-off.
            phase_ = 0.0f;
        } else if (kind == 0x80 || kind == 0x90) {
            // Only the newest key can close the gate. Letting go of an older one changes nothing,
            // and releasing the newest does not bring an older one back.
            if (!held_ || (e.data1 & 0x7F) != key_) continue;
            RenderGate(frame);
            // Pitch and velocity stay as they are, so whatever rings on after the gate keeps its
            // note.
            held_ = false;
            last_off_frame = frame;
        } else if (kind == 0xB0) {
            if (static_cast<int>(e.data1) != static_cast<int>(midi_ctrl_.value)) continue;
            // With a depth of 0 the target is 0 for every controller value, so the pitch need not
            // be brought up to date first.
            if (cc_depth_.value > 0.0f) RenderPitch(frame);
            cc_value_ = static_cast<float>(e.data2) * kControllerScale;
            cc_depth_ramp_.SetTarget(cc_value_ * cc_depth_.value);
        } else if (kind == 0xE0) {
            // Samples before the bend must be written with the old ramp, since the new target
            // changes the course of the glide.
            RenderPitch(frame);
            bend_ = PitchBendDivided(PitchBendSteps(e.data1, e.data2));
            bend_ramp_.SetTarget(bend_ * bend_range_.value * kSemitone);
        } else if (e.status == 0xF0 && e.data1 == 0x80 && e.data2 < 128) {
            // Here a 0xF0 status with first data byte 0x80 carries a tuning offset, in octaves,
            // for the key in the second data byte.
            const float offset = e.extra_value;
            const float old = tuning_[e.data2];
            // The self-comparison turns away NaN, which would otherwise stay in the table and
            // spread into the pitch.
            if (offset != old && offset == offset) {
                tuning_[e.data2] = offset;
                if (e.data2 == key_) {
                    RenderPitch(frame);
                    // Only the difference is added: going from 0.01 to 0.03 raises the current
                    // note by 0.02. This also applies after release, as key_ keeps the last note.
                    note_pitch_ += offset - old;
                }
            }
        }
    }
    RenderGate(frames);
    RenderPitch(frames);
    RenderVelocity(frames);
}

// ---- midi_to_cv_basic -----------------------------------------------------------------------------

void MidiToCvBasicModule::Declare(std::istream& in) {
    // The plain parameters must be set up first, since the front end below is registered under the
    // same ids.
    DirectMidiToCvBasicModule::Declare(in);
    static const char* const kRangeNames[] = {"0",
                                              "1 semitone",
                                              "2 semitones",
                                              "3 semitones",
                                              "4 semitones",
                                              "5 semitones",
                                              "6 semitones",
                                              "7 semitones",
                                              "8 semitones",
                                              "9 semitones",
                                              "10 semitones",
                                              "11 semitones",
                                              "12 semitones",
                                              "13 semitones",
                                              "14 semitones",
                                              "15 semitones",
                                              "16 semitones",
                                              "17 semitones",
                                              "18 semitones",
                                              "19 semitones",
                                              "20 semitones",
                                              "21 semitones",
                                              "22 semitones",
                                              "23 semitones",
                                              "24 semitones"};
    // The list position is the range itself in semitones, so entry 12 must remain "12 semitones".
    bend_range_choice_.InitFromVector(kPitchBendRange, 5, "pitch_bend_range",
                                      std::vector<std::string>(std::begin(kRangeNames), std::end(kRangeNames)));
    vibrato_on_choice_.Init(kVibratoOnOff, 0, "vibrato_on", "Off", "On", nullptr);
    vibrato_error_knob_.Init(kVibratoError, 0.0f, 0.2f, 0.0f, "vibrato_error", 0);
    vibrato_delay_knob_.Init(kVibratoDelay, 0.05f, 5.0f, 0.05f, "vibrato_delay", 15);
    vibrato_fade_knob_.Init(kVibratoFade, 0.05f, 5.0f, 0.05f, "vibrato_fade", 15);
    vibrato_rate_knob_.Init(kVibratoRate, 0.25f, 10.0f, 0.25f, "vibrato_rate", 3);
    cc_depth_knob_.Init(kVibratoMidiCCDepth, 0.0002f, 0.16666667f, 0.0002f, "vibrato_modwheel_depth", 0);
    vibrato_amount_knob_.Init(kVibratoAmount, 0.0002f, 0.16666667f, 0.0002f, "vibrato_amount", 0);
    midi_ctrl_knob_.Init(kVibratoMidiCtrl, 0.0f, 127.0f, 1.0f, "vibrato_midi_ctrl", 0);
    detune_knob_.Init(kDetune, -2.0f, 2.0f, 0.0f, "detune", 0);
    fine_tune_knob_.Init(kFineTune, -0.041666668f, 0.041666668f, 0.0f, "finetune", 0);
    // Set only once every control is initialised. Until then ParameterChanged goes straight to the
    // base class and reads none of them.
    front_end_ready_ = true;
    for (int id = kPitchBendRange; id <= kFineTune; ++id) {
        Parameter* p = FrontEnd(id);
        RegisterParameter(p, PARAM_NO_LOAD | PARAM_NO_SAVE);
        // The front end takes the plain parameter's place and would keep its flags.
        if (t_param_link* link = module_find_parameter_by_id(GetHostModule(), id)) {
            link->flags |= PARAM_NO_LOAD | PARAM_NO_SAVE;
        }
    }
}

Parameter* MidiToCvBasicModule::FrontEnd(int id) noexcept {
    switch (id) {
        case kPitchBendRange: return &bend_range_choice_;
        case kVibratoOnOff: return &vibrato_on_choice_;
        case kVibratoError: return &vibrato_error_knob_;
        case kVibratoDelay: return &vibrato_delay_knob_;
        case kVibratoFade: return &vibrato_fade_knob_;
        case kVibratoRate: return &vibrato_rate_knob_;
        case kVibratoMidiCCDepth: return &cc_depth_knob_;
        case kVibratoAmount: return &vibrato_amount_knob_;
        case kVibratoMidiCtrl: return &midi_ctrl_knob_;
        case kDetune: return &detune_knob_;
        case kFineTune: return &fine_tune_knob_;
        default: return nullptr;
    }
}

float MidiToCvBasicModule::FrontEndValue(int id) noexcept {
    switch (id) {
        case kPitchBendRange: return static_cast<float>(bend_range_choice_.Index());
        case kVibratoOnOff: return static_cast<float>(vibrato_on_choice_.Index());
        case kVibratoMidiCtrl: return static_cast<float>(midi_ctrl_knob_.OldSchoolIntValue());
        // The other ids use the knob's internal value. FrontEnd returns null outside the id range,
        // so callers must check the id first.
        default: return FrontEnd(id)->GetInternalValue();
    }
}

void MidiToCvBasicModule::ParameterChanged(int id, int cause) {
    if (!front_end_ready_ || id < kPitchBendRange || id > kFineTune) {
        DirectMidiToCvBasicModule::ParameterChanged(id, cause);
        return;
    }
    const float v = FrontEndValue(id);
    if (id == kVibratoAmount) {
        const float clamped = Clamp(v, vibrato_amount_.min, vibrato_amount_.max);
        // An unchanged target is left alone, so a glide under way is not started again.
        if (clamped == vibrato_amount_.ramp.target) return;
        vibrato_amount_.ramp.SetTarget(clamped);
        if (cause != PARAM_CHANGED_MESSAGE) vibrato_amount_.ramp.Snap();
        return;
    }
    // Not null here: the amount was handled above and every other id in the range has a plain
    // parameter.
    DirectParameter* plain = Plain(id);
    const float clamped = Clamp(v, plain->min, plain->max);
    // Returning early also spares the vibrato rate a new random deviation when nothing has
    // changed.
    if (clamped == plain->value) return;
    plain->value = clamped;
    plain->changed = true;
    // The value was written directly, so the engine's reaction has to be called by hand. Detune
    // and fine tune need none, as RenderPitch reads them on each call.
    ApplyPlain(id, cause);
}

}  // namespace qvn::keyboard

t_module* create_direct_midi_to_cv_basic(const char* construction) {
    return create_standard_module<qvn::keyboard::DirectMidiToCvBasicModule>(construction);
}

// The derived class brings its own type key and inherits the port counts, one input and five
// outputs.
t_module* create_midi_to_cv_basic(const char* construction) {
    return create_standard_module<qvn::keyboard::MidiToCvBasicModule>(construction);
}
