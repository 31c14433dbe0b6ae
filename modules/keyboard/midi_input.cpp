// Module type "midi_input": the synth's block of MIDI brought into the graph,
// on the channel the construction word selects (or the synth's own channel).
// Its one port carries MIDI events. Audio thread only.

#include <istream>

#include "modular/catalog_construction.h"
#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

class MidiInputModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_input";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 1;

    // The channel word: 0 follows the synth, 1..16 select a channel (above 16:
    // 16), a negative value selects channel 1 without following.
    void Declare(std::istream& in) override {
        SetOutputEvents(1);
        long long word = 0;
        in >> word;
        follow_ = word == 0;
        if (word < 0) {
            channel_ = 0;
        } else if (word > 16) {
            channel_ = 15;
        } else {
            channel_ = word == 0 ? 0 : static_cast<int>(word) - 1;
        }
    }

    int Accepts(int kind) override { return kind == ATTACH_MIDI_INPUT ? channel_ + 1 : 0; }

    bool Attach(int kind, AttachArguments& args) override {
        if (kind != ATTACH_MIDI_INPUT) return false;
        input_ = args.Next<t_midi_input>();
        consumed_ = 0;
        if (input_ && follow_) {
            const int c = midi_input_get_channel(input_);
            channel_ = midi_input_get_omni(input_) ? kEveryChannel : (c >= 0 && c < kMidiChannels ? c : 0);
        }
        return true;
    }

    // The synth's list holds the whole block; each chunk takes its own frames,
    // moved to the chunk's start.
    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        const uint32_t begin = consumed_;
        consumed_ += frames;
        if (!input_ || !out) return;
        const MidiEventList& list = input_->events;
        for (uint64_t i = 0; i < list.Count(); ++i) {
            MidiEvent e = list.GetConst(i);
            if (e.frame_offset < begin) continue;
            if (e.frame_offset >= consumed_) break;
            e.frame_offset -= begin;
            if (!IsChannelMessage(e)) {
                out->AddEvent(e);
            } else if (channel_ == kEveryChannel || e.GetChannel() == channel_) {
                out->Add(e.frame_offset, static_cast<uint8_t>(e.status & 0xF0), e.data1, e.data2, 0, 0.0f);
            }
        }
    }

private:
    const t_midi_input* input_ = nullptr;
    int channel_ = 0;  // 0..15, or 16 for every channel
    bool follow_ = true;
    uint32_t consumed_ = 0;
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_input(const char* construction) {
    // The channel word is required: check the whole text before building.
    float rate = 0.0f;
    int block = 0, channel = 0;
    char name[64] = {0};
    if (!construction_scan("create_midi_input", construction, 4, "%f %d %d %63s", &rate, &block, &channel, name)) {
        return nullptr;
    }
    return create_standard_module<MidiInputModule>(construction);
}
