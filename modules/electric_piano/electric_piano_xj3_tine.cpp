// Module type "electric_piano_xj3_tine": one voice of the tine piano.
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/voice_record.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"

namespace {

// Picks the tine side of TineReedVoice, a kernel that the voice bank also builds as a reed: count,
// table and the instrument in Construct must all name the same one.
struct TineTraits {
    using Kernel = qvn::electric_piano::TineReedVoice;
    static constexpr int kParameterCount = Kernel::kTineParameterCount;
    static constexpr int kInputs = 3;
    static constexpr const char* kWho = "create_electric_piano_xj3_tine";
    // Each table entry wraps the general parameter description in its info member, and only that
    // part is handed to the record.
    static const qvn::electric_piano::VoiceParameterInfo& Info(int i) { return Kernel::kTineParameters[i].info; }
    static bool InitKernel(Kernel& k, float rate) {
        k.Init(rate);
        return true;
    }
    static Kernel Construct() { return Kernel(qvn::electric_piano::Instrument::kTine); }
};

}  // namespace

t_module* create_electric_piano_xj3_tine(const char* construction) {
    return qvn::electric_piano::VoiceRecord<TineTraits>::Create(construction);
}
