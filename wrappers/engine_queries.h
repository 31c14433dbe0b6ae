#pragma once
// What every format wrapper asks of its engine and answers it the same way:
// a parameter's name, and the wrapper's private identification queries. The
// queries the engine answers are those of product_common/vendor_queries.h.
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/vst2/aeffect.h"
#include "product_common/vendor_queries.h"

namespace qvn {

inline constexpr vst2::VstInt32 kIdentifyQuery = vst2::FourCharCode('Q', 'V', 'N', '?');
inline constexpr vst2::VstIntPtr kIdentifyAnswer = vst2::FourCharCode('Q', 'V', 'N', '!');
inline constexpr vst2::VstInt32 kWrapperTypeQuery = vst2::FourCharCode('Q', 'V', 'W', 'T');

// The name a host shows for engine parameter index: the engine's display
// name when it gives one, else its plain parameter name.
inline std::string EngineParameterName(vst2::AEffect* engine, vst2::VstInt32 index) {
    constexpr size_t kBytes = 2048;
    char name[kBytes] = {};
    if (engine->dispatcher(engine, vst2::effVendorSpecific, kParameterDisplayNameQuery, index, name,
                           static_cast<float>(kBytes)) == 0) {
        std::memset(name, 0, sizeof name);
        engine->dispatcher(engine, vst2::effGetParamName, index, 0, name, 0.0f);
    }
    name[kBytes - 1] = '\0';
    return name;
}

// Answers the wrapper's identification queries (audioMasterVendorSpecific):
// true with *answer set when index is one of them. wrapperType is four
// characters ("VST3", "AAX2").
inline bool AnswerWrapperQuery(vst2::VstInt32 index, void* ptr, const char (&wrapperType)[5], vst2::VstIntPtr* answer) {
    if (index == kIdentifyQuery) {
        *answer = kIdentifyAnswer;
        return true;
    }
    if (index == kWrapperTypeQuery) {
        if (ptr) std::memcpy(ptr, wrapperType, sizeof wrapperType);
        *answer = ptr ? 1 : 0;
        return true;
    }
    return false;
}

}  // namespace qvn
