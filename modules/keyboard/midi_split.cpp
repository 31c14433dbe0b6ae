// Module type "midi_split": divides one MIDI stream between two layers, by a
// split key and by where the pitch source and the damper pedal go. Every port
// carries MIDI events; audio thread only.

#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_text.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Routes each event to layer A, layer B or both. Parameter changes only raise flags; the next
// Process turns them into rest messages at frame 0 and then sends the input events through. The
// pitch source and the pedal follow their own switches for each layer, note-ons follow the split
// key while the split is in force, and everything else goes to both outputs. Parameters are read
// once per chunk, so one chunk is routed by one set of values.
class MidiSplitModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_split";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 2;  // layer A, layer B

    void Declare(std::istream&) override {
        SetAllPortsEvents();
        struct Row {
            int id;
            const char* name;
            float min, max, value;
        };
        // Registration order is the state text's order.
        static constexpr Row kRows[kCount] = {
            {kNoteSplit, "note_split", 25.0f, 108.0f, 36.0f},
            {kNoteSplitOn, "note_split_on", 0.0f, 1.0f, 0.0f},
            {kPitchbendA, "pitchbend_a", 0.0f, 1.0f, 0.0f},
            {kPitchbendB, "pitchbend_b", 0.0f, 1.0f, 0.0f},
            {kDamperA, "damper_a", 0.0f, 1.0f, 0.0f},
            {kDamperB, "damper_b", 0.0f, 1.0f, 0.0f},
            {kLayerAOn, "layer_a_on", 0.0f, 1.0f, 1.0f},
            {kLayerBOn, "layer_b_on", 0.0f, 1.0f, 1.0f},
            {kPitchSource, "pitch_bend_midi_input", -kUnboundedParameter, kUnboundedParameter, 1.0f},
            {kPitchDirection, "pitch_bend_midi_input_direction", -kUnboundedParameter, kUnboundedParameter, 0.0f},
        };
        // The table index is not the parameter id: pitchbend_a sits at index 2 but has id 5.
        for (int i = 0; i < kCount; ++i) {
            DirectParameter& p = params_[i];
            p.id = kRows[i].id;
            p.name = kRows[i].name;
            p.min = kRows[i].min;
            p.max = kRows[i].max;
            p.value = kRows[i].value;
        }
        for (DirectParameter& p : params_) RegisterParameter(&p, 0);
    }

    // Taking a routing away leaves its layer at rest: a centred pitch source or
    // a released pedal at the start of the next chunk.
    void ParameterChanged(int id, int) override {
        // Only a switch that has gone to 0 raises a flag, since no output list is at hand here.
        // The flag waits until a Process call finds both outputs.
        switch (id) {
            case kPitchbendA:
                if (Value(kPitchbendA) == 0) pitch_reset_[0] = true;
                break;
            case kPitchbendB:
                if (Value(kPitchbendB) == 0) pitch_reset_[1] = true;
                break;
            case kDamperA:
                if (Value(kDamperA) == 0) pedal_release_[0] = true;
                break;
            case kDamperB:
                if (Value(kDamperB) == 0) pedal_release_[1] = true;
                break;
            default:
                break;
        }
    }

    // Rest messages still waiting are dropped, so none is sent after a reset.
    void Reset() override {
        StandardModule::Reset();
        pitch_reset_[0] = pitch_reset_[1] = false;
        pedal_release_[0] = pedal_release_[1] = false;
    }

    void Process(uint32_t frames) override {
        MidiEventList* out[2] = {GetOutputEvents(1), GetOutputEvents(2)};
        if (!out[0] || !out[1]) return;
        const int split = Value(kNoteSplit);
        const bool bend[2] = {Value(kPitchbendA) != 0, Value(kPitchbendB) != 0};
        const bool damper[2] = {Value(kDamperA) != 0, Value(kDamperB) != 0};
        // The split needs its own switch and both layers on. With either layer off, notes go to
        // both outputs; no layer is muted here.
        const bool in_force = Value(kNoteSplitOn) != 0 && Value(kLayerAOn) != 0 && Value(kLayerBOn) != 0;
        const int source = Value(kPitchSource);
        const int direction = Value(kPitchDirection);
        // These go out before the input is read, so a pitch or pedal event in the same chunk comes
        // after the rest message and has the last word.
        for (int layer = 0; layer < 2; ++layer) {
            if (!pitch_reset_[layer]) continue;
            pitch_reset_[layer] = false;
            AddPitchReset(out[layer], source, direction);
        }
        for (int layer = 0; layer < 2; ++layer) {
            if (!pedal_release_[layer]) continue;
            pedal_release_[layer] = false;
            out[layer]->Add(0, 0xB0, 64, 0, 0, 0.0f);
        }
        ForChunkEvents(GetInputEvents(1), frames, [&](const MidiEvent& e) {
            const int kind = e.status & 0xF0;
            // Source 1 is pitch bend, 2 is channel pressure, and 3 to 122 are controllers 0 to
            // 119. Source 4, for example, matches controller 1. Other values match nothing.
            const bool pitch = (source == 1 && kind == 0xE0) || (source == 2 && kind == 0xD0) ||
                               (source >= 3 && source <= 122 && kind == 0xB0 && e.data1 == source - 3);
            if (pitch || IsController(e, 64)) {
                // The pitch source is tested first: with source 67, which is controller 64, the
                // pedal events follow the bend switches and not the damper switches.
                const bool* to = pitch ? bend : damper;
                for (int layer = 0; layer < 2; ++layer)
                    if (to[layer]) out[layer]->AddEvent(e);
            } else if (in_force && IsNoteOn(e)) {
                // The split key itself belongs to layer B: with a split of 36, key 35 goes to A
                // and key 36 to B.
                out[e.data1 < split ? 0 : 1]->AddEvent(e);
            } else {
                // Note-offs go to both layers whatever the split, so a note still ends if the
                // split key is moved while it is held.
                out[0]->AddEvent(e);
                out[1]->AddEvent(e);
            }
        });
    }

private:
    // The ids have gaps: 0, 2, then 5 to 12. They are looked up by value and must not be used as
    // indices into params_.
    enum Id { kNoteSplit = 0, kNoteSplitOn = 2, kPitchbendA = 5, kPitchbendB, kDamperA, kDamperB, kLayerAOn, kLayerBOn,
              kPitchSource, kPitchDirection };
    static constexpr int kCount = 10;

    // The fraction is cut off, so a split of 36.9 acts as 36. An id that is not in the table reads
    // as 0.
    int Value(int id) const {
        for (const DirectParameter& p : params_)
            if (p.id == id) return parameter_math::TruncToInt(p.value);
        return 0;
    }

    // The pitch source's rest value on channel 1: bend centre, or pressure /
    // controller at 64 (direction 2) or 0.
    static void AddPitchReset(MidiEventList* out, int source, int direction) {
        const uint8_t rest = direction == 2 ? 64 : 0;
        if (source == 1) {
            // Data bytes 0 and 64 make 64 * 128 = 8192, the middle of the 14-bit bend range. The
            // direction has no effect on pitch bend.
            out->Add(0, 0xE0, 0, 64, 0, 0.0f);
        } else if (source == 2) {
            out->Add(0, 0xD0, rest, 0, 0, 0.0f);
        } else if (source >= 3 && source <= 122) {
            out->Add(0, 0xB0, static_cast<uint8_t>(source - 3), rest, 0, 0.0f);
        }
    }

    DirectParameter params_[kCount];
    bool pitch_reset_[2] = {false, false};
    bool pedal_release_[2] = {false, false};
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_split(const char* construction) { return create_standard_module<MidiSplitModule>(construction); }
