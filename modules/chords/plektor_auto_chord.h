#pragma once
// "plektor_auto_chord": builds a chord from one or two keys (or passes three
// or more as played) and sends it on channel 1, fitted to the guitar
// position; keys of the trigger zones (24..36, 72..84) strike it again. In
// "Keyboard" mode everything passes untouched.
// "plektor_auto_chord_immediate_refresh": the same, but every change of the
// chord keys re-sends the chord at once.
#include "modular/standard_module.h"
#include "modules/chords/dsp/auto_chord.h"
#include "parameters/enum_parameter.h"

namespace qvn::chords {

class PlektorAutoChordModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_auto_chord";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum ParamId { kPlayingMode = 100, kChordMode = 101, kRootPosition = 102, kAutoStrum = 103 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

    const AutoChord& Engine() const { return engine_; }

protected:
    bool immediate_refresh_ = false;

private:
    EnumParameter playing_mode_;
    EnumParameter chord_mode_;
    EnumParameter root_position_;
    EnumParameter auto_strum_;
    AutoChord engine_;
};

class PlektorAutoChordImmediateRefreshModule : public PlektorAutoChordModule {
public:
    static constexpr const char* kTypeKey = "plektor_auto_chord_immediate_refresh";
    void Declare(std::istream& in) override {
        immediate_refresh_ = true;
        PlektorAutoChordModule::Declare(in);
    }
};

}  // namespace qvn::chords

t_module* create_plektor_auto_chord(const char* construction);
t_module* create_plektor_auto_chord_immediate_refresh(const char* construction);
