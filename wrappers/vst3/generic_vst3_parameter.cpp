#include <charconv>
#include <cstring>

#include "wrappers/vst3/generic_vst3_processor.h"
#include "wrappers/vst3/vst3_strings.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

ParameterInfo EngineParameterInfo(int32 flags, ParamID id, const char* name, float defaultValue) {
    ParameterInfo info{};
    info.id = id;
    Utf8ToUtf16(name ? name : "", info.title, 128);
    info.stepCount = 0;
    info.defaultNormalizedValue = defaultValue;
    info.unitId = kRootUnitId;
    info.flags = flags;
    return info;
}

}  // namespace

GenericVst3Parameter::GenericVst3Parameter(vst2::AEffect* engine, int32 flags, ParamID id, const char* name,
                                           float defaultValue)
    : Parameter(EngineParameterInfo(flags, id, name, defaultValue)), engine_(engine) {}

bool GenericVst3Parameter::setNormalized(ParamValue value) {
    if (engine_)
        engine_->setParameter(engine_, static_cast<vst2::VstInt32>(getInfo().id), static_cast<float>(value));
    return Parameter::setNormalized(value);
}

void GenericVst3Parameter::toString(ParamValue valueNormalized, String128 string) const {
    if (!string) return;
    std::memset(string, 0, sizeof(String128));
    // The engine shows its current value: hosts that ask about another value
    // get the current one, as the engine knows no other.
    char text[2048] = {};
    if (engine_)
        engine_->dispatcher(engine_, vst2::effGetParamDisplay, static_cast<vst2::VstInt32>(getInfo().id), 0, text, 0.0f);
    text[sizeof text - 1] = '\0';
    if (text[0] == '\0') {
        // Classic notation whatever the host's locale.
        auto [end, ec] = std::to_chars(text, text + 64, static_cast<float>(valueNormalized), std::chars_format::fixed, 2);
        *(ec == std::errc() ? end : text) = '\0';
    }
    Utf8ToUtf16(text, string, 128);
}

}  // namespace qvn
