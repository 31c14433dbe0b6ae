// aaxWrapperAudioMaster: the engine's host. It answers the engine's questions
// from the wrapper (time, host name, the wrapper's identity) and turns its
// automation and resize requests into AAX calls. Runs on whichever thread the
// engine calls from; takes no lock.
#include <cstring>

#include "wrappers/aax/vst_aax_wrapper.h"
#include "wrappers/engine_queries.h"

namespace qvn {

namespace {

constexpr char kHostName[] = "QVN AAX2 Host";

}  // namespace

vst2::VstIntPtr aaxWrapperAudioMaster(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                      vst2::VstIntPtr value, void* ptr, float) {
    // While the engine is being made resvd1 is not set yet: no wrapper.
    VSTAAXWrapper* wrapper = effect && effect->resvd1 ? reinterpret_cast<VSTAAXWrapper*>(effect->resvd1) : nullptr;
    switch (opcode) {
        case vst2::audioMasterAutomate: {
            const char* id = wrapper ? wrapper->ParameterIdentifier(index) : nullptr;
            if (!id) return 0;
            vst2::AEffect* engine = wrapper->Engine();
            const float current = engine ? engine->getParameter(engine, index) : 0.0f;
            wrapper->SetParameterNormalizedValue(id, current);
            return 0;
        }
        case vst2::audioMasterVersion: return vst2::kVstVersion;
        case vst2::audioMasterGetTime: return wrapper ? reinterpret_cast<vst2::VstIntPtr>(wrapper->TimeInfo()) : 0;
        case vst2::audioMasterSizeWindow:
            if (wrapper && wrapper->GUI())
                wrapper->GUI()->ResizeView(static_cast<float>(index), static_cast<float>(value));
            return 1;
        case vst2::audioMasterGetProductString:
            if (!ptr) return 0;
            std::memcpy(ptr, kHostName, sizeof kHostName);
            return 1;
        case vst2::audioMasterVendorSpecific: {
            vst2::VstIntPtr answer = 0;
            return AnswerWrapperQuery(index, ptr, "AAX2", &answer) ? answer : 0;
        }
        case vst2::audioMasterCanDo: {
            const char* text = static_cast<const char*>(ptr);
            return text && std::strcmp(text, "sizeWindow") == 0 ? 1 : 0;
        }
        case vst2::audioMasterBeginEdit:
            if (const char* id = wrapper ? wrapper->ParameterIdentifier(index) : nullptr) wrapper->TouchParameter(id);
            return 0;
        case vst2::audioMasterEndEdit:
            if (const char* id = wrapper ? wrapper->ParameterIdentifier(index) : nullptr) wrapper->ReleaseParameter(id);
            return 0;
        default: return 0;
    }
}

}  // namespace qvn
