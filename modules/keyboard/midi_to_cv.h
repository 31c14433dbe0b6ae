#pragma once
// Monophonic MIDI to control signals ("direct_midi_to_cv_basic" with plain
// parameters, "midi_to_cv_basic" with an old-school front end that feeds
// them): gate, pitch with bend and a delayed, faded vibrato, velocity, bare
// pitch and modulation, from one MIDI event input. Pitch is in octaves, key
// 60 = 0. Last-note priority; a legato note change drops the gate for 16
// samples so that envelopes see a new edge. Audio thread only.
#include <cstdint>

#include "modular/dsp/lfo_wave.h"
#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

struct t_module;

namespace qvn::keyboard {

class DirectMidiToCvBasicModule : public StandardModule {
   public:
    static constexpr const char* kTypeKey = "direct_midi_to_cv_basic";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 5;
    static constexpr int kGapSamples = 16;

    enum ParamId : int {
        kPitchBendRange = 1,
        kVibratoOnOff,
        kVibratoError,
        kVibratoDelay,
        kVibratoFade,
        kVibratoRate,
        kVibratoMidiCCDepth,
        kVibratoAmount,
        kVibratoMidiCtrl,
        kDetune,
        kFineTune,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void ParameterChanged(int id, int cause) override;
    void Reset() override;

    qvn::Random& Rng() noexcept { return random_; }
    float Tuning(int key) const noexcept { return key >= 0 && key < 128 ? tuning_[key] : 0.0f; }

   protected:
    // Reacts to a new value of a plain parameter.
    void ApplyPlain(int id, int cause);
    DirectParameter* Plain(int id) noexcept;

    DirectParameter bend_range_, vibrato_on_, vibrato_error_, vibrato_delay_, vibrato_fade_, vibrato_rate_, cc_depth_,
        midi_ctrl_, detune_, fine_tune_;
    DirectSmoothParameter vibrato_amount_;

   private:
    void RenderGate(uint32_t to) noexcept;
    void RenderVelocity(uint32_t to) noexcept;
    void RenderPitch(uint32_t to) noexcept;
    float VibratoTerm() noexcept;
    void AdvanceModulation() noexcept;

    int key_ = 60;
    bool held_ = false;
    float note_pitch_ = 0.0f;
    float previous_pitch_ = 0.0f;
    float velocity_ = 0.0f;
    float previous_velocity_ = 0.0f;
    float tuning_[128] = {};
    float bend_ = 0.0f;  // normalised -1..1
    t_smooth_var bend_ramp_{0.0f, 0.0f, 0.0f, 0, 0};
    float cc_value_ = 0.0f;  // controller value / 127
    t_smooth_var cc_depth_ramp_{0.0f, 0.0f, 0.0f, 0, 0};
    float phase_ = 0.0f;
    float phase_increment_ = 0.0f;
    t_lfo_wave wave_;
    SegmentEnvelope envelope_;
    int gate_gap_ = 0;
    int pitch_hold_ = 0;
    int velocity_hold_ = 0;
    bool idle_ = false;
    bool reset_pending_ = false;
    // Write positions within the current Process call.
    uint32_t gate_pos_ = 0;
    uint32_t velocity_pos_ = 0;
    uint32_t pitch_pos_ = 0;
    qvn::Random random_;
};

class MidiToCvBasicModule : public DirectMidiToCvBasicModule {
   public:
    static constexpr const char* kTypeKey = "midi_to_cv_basic";

    void Declare(std::istream& in) override;
    void ParameterChanged(int id, int cause) override;

   private:
    Parameter* FrontEnd(int id) noexcept;
    float FrontEndValue(int id) noexcept;

    bool front_end_ready_ = false;
    EnumParameter bend_range_choice_, vibrato_on_choice_;
    Parameter_T<LinearDriver, ParameterFloatValue> vibrato_error_knob_, vibrato_rate_knob_, detune_knob_,
        fine_tune_knob_;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> vibrato_delay_knob_, vibrato_fade_knob_,
        vibrato_amount_knob_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> cc_depth_knob_;
    Parameter_T<LinearDriver, ParameterIntValue> midi_ctrl_knob_;
};

}  // namespace qvn::keyboard

t_module* create_direct_midi_to_cv_basic(const char* construction);
t_module* create_midi_to_cv_basic(const char* construction);
