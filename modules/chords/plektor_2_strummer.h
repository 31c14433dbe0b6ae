#pragma once
// "plektor_2_strummer": the strummer that goes with "plektor_2_chord_detector".
// The same ports, command protocol and stroke engine as "plektor_strummer",
// with fewer parameters, strokes that never start above the root string, its
// own choice of the picked string and bass handling, and repeated hits on one
// string within 80 ms merged into one at the end of every block.
#include <istream>

#include "modules/chords/strummer_common.h"

namespace qvn::chords {

class Plektor2StrummerModule : public StrummerModuleBase {
public:
    static constexpr const char* kTypeKey = "plektor_2_strummer";

    void Declare(std::istream& in) override;
    bool Attach(int kind, AttachArguments& args) override;

    struct Range {
        int bottom;
        int top;
    };
    Range StrokeRange(bool alternate) const;
    // The string of picks 24 to 27 (k = 4 to 1) and of keyboard picks 22, 23 (k = 5).
    int PositionRule(int k) const;

protected:
    void DownStroke(uint32_t t, float step, int v, int alternate, int command) override;
    void UpStroke(uint32_t t, float step, int v, int alternate, int command) override;
    void PickCommand(uint32_t t, int c, int v, bool keyboard) override;
    bool OwnCommand(const MidiEvent& e) override;
    void StringReleased(const MidiEvent& e, int i) override;
    // Repeated hits on one string within 80 ms become one.
    void EndBlock() override { MergeHits(); }

private:
    void SetBassStrings(uint32_t t, int v);
    void SetFifthNote(uint32_t t, int v);
    void MergeHits();
};

}  // namespace qvn::chords

t_module* create_plektor_2_strummer(const char* construction);
