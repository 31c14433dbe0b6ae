#pragma once
// "plektor_2_strummer": the strummer that goes with "plektor_2_chord_detector".
// The same ports, command protocol and stroke engine as "plektor_strummer",
// with fewer parameters, strokes that never start above the root string, its
// own choice of the picked string and bass handling, and repeated hits on one
// string within 80 ms merged into one at the end of every block.
#include <istream>

#include "modular/standard_module.h"
#include "modules/chords/dsp/stroke_engine.h"
#include "modules/chords/strummer_common.h"

namespace qvn::chords {

class Plektor2ChordDetectorModule;

class Plektor2StrummerModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_2_strummer";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    bool Attach(int kind, AttachArguments& args) override;

    const StrokeEngine& Engine() const { return engine_; }
    const Plektor2ChordDetectorModule* AttachedDetector() const { return detector_; }

    struct Range {
        int bottom;
        int top;
    };
    Range StrokeRange(bool alternate) const;
    // The string of picks 24 to 27 (k = 4 to 1) and of keyboard picks 22, 23 (k = 5).
    int PositionRule(int k) const;

private:
    void Command(const MidiEvent& e, bool keyboard);
    void TrackString(const MidiEvent& e);
    void SetBassStrings(uint32_t t, int v);
    void SetFifthNote(uint32_t t, int v);
    void DownStroke(uint32_t t, float step, int v, int alternate, int command);
    void UpStroke(uint32_t t, float step, int v, int alternate, int command);
    void PickCommand(uint32_t t, int c, int v, bool keyboard);
    void MergeHits();

    StrokeEngine engine_;
    StrokeParameters params_;
    const Plektor2ChordDetectorModule* detector_ = nullptr;
};

}  // namespace qvn::chords

t_module* create_plektor_2_strummer(const char* construction);
