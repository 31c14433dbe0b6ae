// vst3WrapperAudioMaster: the engine's host. It answers the engine's
// questions from the wrapper (time, process level, host name, the wrapper's
// identity) and turns its automation, resize and display notices into VST 3
// calls. Runs on whichever thread the engine calls from; the audio thread's
// questions (time, process level) take no lock. The edits and the display
// notice reach the host's component handler only in one of the host's turns
// (HostConversation::EngineEdit and Refresh say what
// happens elsewhere).
#include <cstdio>
#include <cstring>

#include "platform/interface_guard.h"
#include "wrappers/engine_queries.h"
#include "wrappers/vst3/generic_vst3_processor.h"
#include "wrappers/vst3/generic_vst3_view.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

constexpr vst2::VstInt32 kNksCodeBits = 0x4B490000;  // 'KI'
constexpr size_t kProductStringBytes = 64;

vst2::VstIntPtr Answer(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value,
                       void* ptr) {
    GenericVst3Processor* processor = effect && effect->resvd1
                                          ? reinterpret_cast<GenericVst3Processor*>(effect->resvd1)
                                          : GenericVst3Processor::BeingInitialised();
    if (opcode == vst2::audioMasterVersion) return vst2::kVstVersion;
    if (!processor) return 0;
    switch (opcode) {
        case vst2::audioMasterAutomate:
            processor->Conversation().EngineEdit(Vst3Conversation::Edit::kPerform, index,
                                  effect ? effect->getParameter(effect, index) : 0.0f);
            return 0;
        case vst2::audioMasterGetTime: return reinterpret_cast<vst2::VstIntPtr>(processor->TimeInfo());
        case vst2::audioMasterSizeWindow: {
            GenericVst3View* view = processor->CurrentView();
            return view && view->ResizeView(index, static_cast<int>(value)) ? 1 : 0;
        }
        case vst2::audioMasterGetCurrentProcessLevel:
            switch (processor->ProcessMode()) {
                case kRealtime: return vst2::kVstProcessLevelRealtime;
                case kPrefetch: return vst2::kVstProcessLevelPrefetch;
                case kOffline: return vst2::kVstProcessLevelOffline;
                default: return vst2::kVstProcessLevelUnknown;
            }
        case vst2::audioMasterGetProductString: {
            if (!ptr) return 0;
            std::snprintf(static_cast<char*>(ptr), kProductStringBytes, "%s", processor->HostName().c_str());
            return 1;
        }
        case vst2::audioMasterVendorSpecific:
            if (vst2::VstIntPtr answer = 0; AnswerWrapperQuery(index, ptr, "VST3", &answer)) return answer;
            if (index & kNksCodeBits) {
                nks::INKS1HostCallback* nks = processor->HostNks();
                return nks && nks->vendorSpecific(vst2::audioMasterVendorSpecific, index, ptr, 0.0f) != 0 ? 1 : 0;
            }
            return 0;
        case vst2::audioMasterCanDo: {
            const char* text = static_cast<const char*>(ptr);
            if (!text) return 0;
            if (std::strcmp(text, "sizeWindow") == 0) return 1;
            if (std::strcmp(text, "NIMKPIVendorSpecificCallbacks") == 0) return processor->HostNks() ? 1 : 0;
            return 0;
        }
        case vst2::audioMasterUpdateDisplay: return processor->Conversation().Refresh();
        case vst2::audioMasterBeginEdit:
            processor->Conversation().EngineEdit(Vst3Conversation::Edit::kBegin, index, 0.0f);
            return 0;
        case vst2::audioMasterEndEdit:
            processor->Conversation().EngineEdit(Vst3Conversation::Edit::kEnd, index, 0.0f);
            return 0;
        default: return 0;
    }
}

}  // namespace

// A host's handler that throws stops here: the exception would otherwise
// unwind through the engine.
vst2::VstIntPtr vst3WrapperAudioMaster(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                       vst2::VstIntPtr value, void* ptr, float) {
    return Guarded<vst2::VstIntPtr>("vst3WrapperAudioMaster", 0,
                                    [&] { return Answer(effect, opcode, index, value, ptr); });
}

}  // namespace qvn
