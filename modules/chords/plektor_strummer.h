#pragma once
// "plektor_strummer" and its variants "plektor_strummer_mx2",
// "plektor_strummer_mx2_tavin" and "plektor_strummer_mx2_jorvath": the
// strummer between a chord detector and the six-string outputs. Learns the
// fretted strings from the note events on channels 1..6, answers the stroke
// and pick commands on channel 7 with timed string hits, keeps the string
// flags of the output up to date, moves the bass note between the root and
// the fifth string, and passes everything else on.
#include <istream>

#include "modules/chords/strummer_common.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::chords {

class PlektorStrummerModule : public StrummerModuleBase {
public:
    static constexpr const char* kTypeKey = "plektor_strummer";
    enum ParamId {
        kStrumFrom = 4,
        kStrumTo = 5,
        kAltStrumFrom = 7,
        kAltStrumTo = 8,
        kStrumRangeVeloMod = 9,
        kAltRangeShown = 10,
    };
    enum Variant { kBase, kMX2, kMX2Tavin, kMX2Jorvath };

    void Declare(std::istream& in) override;
    void ParameterChanged(int param_id, int cause) override;
    bool Attach(int kind, AttachArguments& args) override;

    Variant GetVariant() const { return variant_; }
    const t_module* AttachedDetector() const { return detector_; }

    struct Range {
        int bottom;
        int top;
    };
    Range StrokeRange(bool alternate, int v) const;
    int SortedString(int k) const;
    int PositionString(int k) const;

protected:
    void DownStroke(uint32_t t, float step, int v, int alternate, int command) override;
    void UpStroke(uint32_t t, float step, int v, int alternate, int command) override;
    void PickCommand(uint32_t t, int c, int v, bool keyboard) override;
    bool OwnCommand(const MidiEvent& e) override;
    void StringReleased(const MidiEvent& e, int i) override;

    Variant variant_ = kBase;

private:
    bool Mx2() const { return variant_ != kBase; }
    void SetBassStrings(uint32_t t, int v);
    void BassMove(uint32_t t);
    int OrderedString(int c, bool keyboard) const;
    void PickWithBass(uint32_t t, int string);
    void SwapToFifth(uint32_t t);
    // strum_from "From 3" with strum_to "To 4" names no stroke: `changed` moves.
    void CorrectRange(EnumParameter& from, EnumParameter& to, EnumParameter& changed, int index);

    EnumParameter strumFrom_;
    EnumParameter strumTo_;
    EnumParameter altStrumFrom_;
    EnumParameter altStrumTo_;
    Parameter_T<LinearDriver, ParameterFloatValue> strumRangeVeloMod_;
    Parameter_T<LinearDriver, ParameterIntValue> altRangeShown_;
    bool altRange_ = false;
    const t_module* detector_ = nullptr;
};

class PlektorStrummerModuleMX2 : public PlektorStrummerModule {
public:
    static constexpr const char* kTypeKey = "plektor_strummer_mx2";
    void Declare(std::istream& in) override;
};

class PlektorStrummerModuleMX2Tavin : public PlektorStrummerModule {
public:
    static constexpr const char* kTypeKey = "plektor_strummer_mx2_tavin";
    void Declare(std::istream& in) override;
};

class PlektorStrummerModuleMX2Jorvath : public PlektorStrummerModule {
public:
    static constexpr const char* kTypeKey = "plektor_strummer_mx2_jorvath";
    void Declare(std::istream& in) override;
};

}  // namespace qvn::chords

t_module* create_plektor_strummer(const char* construction);
t_module* create_plektor_strummer_mx2(const char* construction);
t_module* create_plektor_strummer_mx2_tavin(const char* construction);
t_module* create_plektor_strummer_mx2_jorvath(const char* construction);
