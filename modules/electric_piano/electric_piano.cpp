// Module type "electric_piano": one voice of the tine-and-tone-bar piano.
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/dsp/tone_bar_voice.h"
#include "modules/electric_piano/voice_record.h"

namespace {

// Describes the ToneBarVoice kernel to the VoiceRecord template at compile time: its constants,
// its parameter table, and how a kernel is constructed and then initialised.
struct ToneBarTraits {
    using Kernel = qvn::electric_piano::ToneBarVoice;
    static constexpr int kParameterCount = Kernel::kParameterCount;
    static constexpr int kInputs = 5;  // inputs 4 and 5 exist for wiring only
    static constexpr const char* kWho = "create_electric_piano";
    static const qvn::electric_piano::VoiceParameterInfo& Info(int i) { return Kernel::kParameters[i]; }
    // Init's own result is passed on, so this kernel can report that it did not start at the given
    // rate.
    static bool InitKernel(Kernel& k, float rate) { return k.Init(rate); }
    static Kernel Construct() { return Kernel(); }
};

}  // namespace

t_module* create_electric_piano(const char* construction) {
    return qvn::electric_piano::VoiceRecord<ToneBarTraits>::Create(construction);
}
