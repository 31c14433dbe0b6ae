#pragma once
// "plektor_midi_to_cv": turns the strummer's events for six guitar strings
// into 42 control signals, seven per string (enable, gate, string-hit pulse,
// hammer-on pulse, pitch, pitch modulation, velocity), that drive six string
// models; shows the played chord as a chord box on the interface. The input
// is an event port, the outputs are signal ports.
#include <array>

#include "modular/standard_module.h"
#include "modules/chords/dsp/string_controls.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::chords {

class PlektorMidiToCvModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_midi_to_cv";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = StringControls::kOutputs;
    enum ParamId {
        kPitchBendRange = 1,
        kPitchWheelMode = 2,
        kAfterTouchDepth = 3,
        kVibratoDepth = 4,
        kVibratoSpeed = 5,
        kFineTune = 6,
        kAfterTouchThreshold = 7,
        kAfterTouchMode = 8,
        kAfterTouchAttack = 9,
        kAfterTouchDecay = 10,
        kDisplayString0 = 20,
        kDisplayLowestFret = 26,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Accepts(int kind) override { return kind == ATTACH_POLY_TIME_SAVERS ? 1 : 0; }
    bool Attach(int kind, AttachArguments& args) override;

    const StringControls& Controls() const { return controls_; }

private:
    void ReadSettings();
    void Show(Parameter& p, int value);

    StringControls controls_;
    std::array<Parameter_T<LinearDriver, ParameterIntValue>, 6> display_string_;
    EnumParameter pitch_bend_range_;
    EnumParameter pitch_wheel_mode_;
    Parameter_T<LinearDriver, ParameterFloatValue> after_touch_depth_;
    Parameter_T<SquareDriver, ParameterFloatValue> vibrato_depth_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> vibrato_speed_;
    Parameter_T<LinearDriver, ParameterFloatValue> fine_tune_;
    EnumParameter after_touch_threshold_;
    EnumParameter after_touch_mode_;
    // Kept for stored states and the interface; the trigger envelope's
    // attack and decay are fixed.
    Parameter_T<LinearDriver, ParameterFloatValue> after_touch_attack_;
    Parameter_T<LinearDriver, ParameterFloatValue> after_touch_decay_;
    Parameter_T<LinearDriver, ParameterIntValue> display_lowest_fret_;
    bool declared_ = false;
};

}  // namespace qvn::chords

t_module* create_plektor_midi_to_cv(const char* construction);
