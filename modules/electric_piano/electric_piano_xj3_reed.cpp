// Module type "electric_piano_xj3_reed": one voice of the reed piano.
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/voice_record.h"
#include "modules/electric_piano/xj3_piano_voice.h"

namespace {

// Picks the reed side of a kernel that is told its instrument at construction: the parameter
// count, the parameter table and the instrument passed in Construct belong together and must
// change together.
struct ReedTraits {
    using Kernel = xj3::PianoVoice;
    static constexpr int kParameterCount = Kernel::kReedParameterCount;
    static constexpr int kInputs = 3;
    static constexpr const char* kWho = "create_electric_piano_xj3_reed";
    static const xj::VoiceParameterInfo& Info(int i) { return Kernel::kReedParameters[i].info; }
    // Init gives nothing that is checked here; the constant true means this step never stops a
    // record from being made.
    static bool InitKernel(Kernel& k, float rate) {
        k.Init(rate);
        return true;
    }
    static Kernel Construct() { return Kernel(xj3::Instrument::kReed); }
};

}  // namespace

t_module* create_electric_piano_xj3_reed(const char* construction) {
    return xj::VoiceRecord<ReedTraits>::Create(construction);
}
