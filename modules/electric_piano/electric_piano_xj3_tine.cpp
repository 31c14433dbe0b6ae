// Module type "electric_piano_xj3_tine": one voice of the tine piano.
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/voice_record.h"
#include "modules/electric_piano/xj3_piano_voice.h"

namespace {

struct TineTraits {
    using Kernel = xj3::PianoVoice;
    static constexpr int kParameterCount = Kernel::kTineParameterCount;
    static constexpr int kInputs = 3;
    static constexpr const char* kWho = "create_electric_piano_xj3_tine";
    static const xj::VoiceParameterInfo& Info(int i) { return Kernel::kTineParameters[i].info; }
    static bool InitKernel(Kernel& k, float rate) {
        k.Init(rate);
        return true;
    }
    static Kernel Construct() { return Kernel(xj3::Instrument::kTine); }
};

}  // namespace

t_module* create_electric_piano_xj3_tine(const char* construction) {
    return xj::VoiceRecord<TineTraits>::Create(construction);
}
