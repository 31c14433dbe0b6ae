#pragma once
// "plektor_mode_keyswitch": routes the player's events by playing mode
// (output 2 in "Keyboard", output 1 otherwise) and, in "Loops", drives a
// loop player on output 3 with Start, Stop and Song Select: chord keys start
// the loop, keys 72..84 (or 24..36) pick the song or stop it. A rising edge
// of the signal input lifts the pedal.
#include <array>

#include "modular/standard_module.h"
#include "parameters/enum_parameter.h"

class MidiEventList;

namespace qvn::chords {

class PlektorModeKeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_mode_keyswitch";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 3;
    enum ParamId { kPlayingMode = 100 };
    enum Mode { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    int32_t HeldChordKeys() const;
    void Stop(uint32_t t, MidiEventList& loop);
    void StartLoop(uint32_t t, MidiEventList& loop);

    EnumParameter playing_mode_;
    int32_t last_mode_ = kKeyboard;
    std::array<uint8_t, 128> held_{};
    bool pedal_ = false;
    bool gate_high_ = false;
    bool playing_ = false;
    bool pedal_chord_ = false;
};

}  // namespace qvn::chords

t_module* create_plektor_mode_keyswitch(const char* construction);
