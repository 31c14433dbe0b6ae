#include <charconv>
#include <cstring>
#include <string>

#include "wrappers/engine_queries.h"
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

// The longest text a host's field is read for (a String128 holds 127).
constexpr size_t kMaxTypedUnits = 1024;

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
    char text[2048] = {};
    if (engine_) {
        const auto index = static_cast<vst2::VstInt32>(getInfo().id);
        const auto value = static_cast<float>(valueNormalized);
        // The engine's text of the value asked about, the parameter left where it is.
        if (engine_->dispatcher(engine_, vst2::effVendorSpecific, kParameterTextAtValueQuery, index, text, value) != 1) {
            std::memset(text, 0, sizeof text);
            // An engine without that query shows only its current value:
            // its text is the answer only when that is the value asked about.
            if (engine_->getParameter(engine_, index) == value)
                engine_->dispatcher(engine_, vst2::effGetParamDisplay, index, 0, text, 0.0f);
        }
    }
    text[sizeof text - 1] = '\0';
    if (text[0] == '\0') {
        // Classic notation whatever the host's locale.
        auto [end, ec] = std::to_chars(text, text + 64, static_cast<float>(valueNormalized), std::chars_format::fixed, 2);
        *(ec == std::errc() ? end : text) = '\0';
    }
    Utf8ToUtf16(text, string, 128);
}

bool GenericVst3Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
    if (!string || !engine_) return false;
    // A text without its end within kMaxTypedUnits is refused, not cut into
    // another value.
    size_t units = 0;
    while (units < kMaxTypedUnits && string[units] != 0) ++units;
    if (units == kMaxTypedUnits) return false;
    const std::string text = Utf16ToUtf8(string, units);
    ParameterTextReading reading;
    reading.text = text.c_str();
    if (engine_->dispatcher(engine_, vst2::effVendorSpecific, kParameterValueOfTextQuery,
                            static_cast<vst2::VstIntPtr>(getInfo().id), &reading, 0.0f) != 1 ||
        !(reading.normalised >= 0.0 && reading.normalised <= 1.0))
        return false;
    valueNormalized = reading.normalised;
    return true;
}

}  // namespace qvn
