// Module type "multichannel_audio_in": up to 16 of the host's input channels
// brought into the graph. The synth attaches the block's input source before
// every block (attach kind 2); each chunk reads from the source's cursor and
// moves it on by exactly the frames read.

#include <cstring>
#include <istream>

#include "modular/audio_in_source.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/keyboard/keyboard_io_factories.h"

namespace qvn::keyboard {
namespace {

class MultichannelAudioIn : public StandardModule {
public:
    static constexpr const char* kTypeKey = "multichannel_audio_in";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 16;

    void Declare(std::istream&) override {
        source_ = nullptr;
        cursor_ = nullptr;
    }

    void Process(uint32_t frames) override {
        const int32_t n = static_cast<int32_t>(frames);
        const int32_t channels = source_ ? source_->GetChannelCount() : 0;
        for (int i = 1; i <= kOutputs; ++i) {
            if (!IsOutputConnected(i)) continue;
            float* out = GetOutput(i);
            if (!out) continue;
            const float* from = (i - 1 < channels && cursor_) ? source_->ChannelCursor(i - 1, cursor_) : nullptr;
            if (from) {
                std::memcpy(out, from, frames * sizeof(float));
            } else {
                std::memset(out, 0, frames * sizeof(float));
            }
        }
        if (source_ && cursor_) source_->Skip(cursor_, n);
    }

    int Accepts(int kind) override { return kind == ATTACH_AUDIO_INPUT ? 1 : 0; }

    bool Attach(int kind, AttachArguments& args) override {
        if (kind != ATTACH_AUDIO_INPUT) return false;
        source_ = args.Next<AudioInSource>();
        cursor_ = source_ ? source_->Begin() : nullptr;
        return true;
    }

private:
    AudioInSource* source_ = nullptr;
    float* cursor_ = nullptr;
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_multichannel_audio_in(const char* construction) {
    return create_standard_module<MultichannelAudioIn>(construction);
}
