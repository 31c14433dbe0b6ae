#include <charconv>
#include <cstring>
#include <string>

#include "platform/normalized_value.h"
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

// A typed text comes in a String128: one without its end there is refused.
constexpr size_t kFieldUnits = 128;

// A normalised value written as a number, in the classic notation whatever
// the host's locale.
std::string NumberText(double value, int decimals) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
    *(ec == std::errc() ? end : text) = '\0';
    return text;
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
    Utf8ToUtf16(text[0] ? std::string(text) : NumberText(static_cast<float>(valueNormalized), 2), string, kFieldUnits);
}

bool GenericVst3Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
    std::string text;
    if (!engine_ || !ReadFieldText(string, kFieldUnits, text)) return false;
    ParameterTextReading reading;
    reading.text = text.c_str();
    if (engine_->dispatcher(engine_, vst2::effVendorSpecific, kParameterValueOfTextQuery,
                            static_cast<vst2::VstIntPtr>(getInfo().id), &reading, 0.0f) != 1 ||
        !(reading.normalised >= 0.0 && reading.normalised <= 1.0))
        return false;
    valueNormalized = reading.normalised;
    return true;
}

WrapperVst3Parameter::WrapperVst3Parameter(const TChar* title, ParamID id, int32 stepCount, int32 flags)
    : Parameter(title, id, nullptr, 0.0, stepCount, flags) {}

void WrapperVst3Parameter::toString(ParamValue valueNormalized, String128 string) const {
    if (!string) return;
    // getParamStringByValue refuses a value that is not finite; here one shows as 0.
    const double value = CheckedNormalized(valueNormalized).value_or(0.0);
    const std::string text = getInfo().stepCount == 1 ? (value > 0.5 ? "On" : "Off") : NumberText(value, 4);
    Utf8ToUtf16(text, string, kFieldUnits);
}

bool WrapperVst3Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
    std::string text;
    if (!ReadFieldText(string, kFieldUnits, text)) return false;
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t") + 1;
    // The whole text one number within 0..1; anything else (a lone surrogate
    // read as U+FFFD among them) is refused.
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data() + first, text.data() + last, value);
    if (ec != std::errc() || end != text.data() + last || !(value >= 0.0 && value <= 1.0)) return false;
    valueNormalized = value + 0.0;
    return true;
}

}  // namespace qvn
