// The private host dialects: capability strings, the vendor-specific bus,
// short-name and parameter-text queries the format wrappers use, fixed NKS
// answers, NKS detection on open, and the editor's host-window resize.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lua/lua_state.h"
#include "parameters/display_search.h"
#include "product_common/generic_vst_plugin.h"
#include "product_common/plugin_editor.h"
#include "product_common/synth_controller.h"
#include "product_common/vendor_queries.h"
#include "product_custom/product_definitions.h"

using namespace vst2;

namespace {

constexpr VstInt32 kBusQuery = 432537;
// BusQuery compares the option with == and no tolerance, so a caller has to pass exactly these
// float values; a nearby one selects no bus list and gets 0.
constexpr float kInputBusOption = 0.898778f;
constexpr float kOutputBusOption = 0.898008f;
constexpr VstInt32 kShortNameQuery = 0x6000;
constexpr size_t kShortNameBytes = 16;
// A longer typed text is no value any parameter shows: it is not read.
constexpr size_t kMaxTypedTextBytes = 1024;

// These codes differ only in letter case and the last byte, yet vendorSpecific gives each its own
// reply, so they are not interchangeable.
constexpr VstInt32 kNksQueryA = FourCharCode('N', 'I', 0x00, 0x1C);
constexpr VstInt32 kNksQueryB = FourCharCode('N', 'I', 0x00, 0x20);
constexpr VstInt32 kNksQueryC = FourCharCode('N', 'i', 0x00, 0x1C);
constexpr VstInt32 kNksQueryD = FourCharCode('N', 'i', 0x00, 0x20);
constexpr VstInt32 kNksQueryE = FourCharCode('n', 'i', 0x00, 0x20);

constexpr const char* kVst3WrapperCapability = "qvnIsRunningOnVST3Wrapper";

}  // namespace

// Asks the host whether it takes NKS callbacks and, on any non-zero answer, starts the timer and
// runs the scripts' enableNKS. Once enabled, later opens return at once; after a zero answer the
// next open asks again.
void GenericVSTPlugin::open() {
    if (nksEnabled_) return;  // decided once, on the first open
    // A writable array, because canHostDo takes a non-const char pointer, to which a string
    // literal does not convert.
    char capability[] = "NIMKPIVendorSpecificCallbacks";
    nksEnabled_ = canHostDo(capability) != 0;
    if (!nksEnabled_ || !controller_) return;
    nksTimer_.Start(controller_);
    // The Lua state is shared with the controller, so it is used only under the controller's
    // mutex; the scope releases it on return.
    ScopedMutexLock hold(controller_->ControllerMutex());
    if (lua_State* L = controller_->GetLuaState()) {
        const int top = lua_gettop(L);
        CallLuaFunction(L, "enableNKS", "callbacks", 0);
        // Drops whatever the call left, so the stack is as deep as before.
        lua_settop(L, top);
    }
}

VstInt32 GenericVSTPlugin::canDo(char* text) {
    if (!text) return 0;
    static const char* const kReceives[] = {"receiveVstEvent", "receiveVstEvents", "receiveVstMidiEvent",
                                            "receiveVstMidiEvents", "receiveVstTimeInfo", "useCocoa"};
    for (const char* c : kReceives)
        if (std::strcmp(text, c) == 0) return 1;
    // This question has a side effect: it marks the plug-in as running in the VST3 wrapper.
    // ResizeWindow reads that name and then counts a resize as accepted whatever the host answers.
    if (std::strcmp(text, kVst3WrapperCapability) == 0) {
        formatName_ = "VST3";
        return 1;
    }
    // The constant lies above the signed 32-bit maximum, so the cast yields a negative number; a
    // caller has to compare the whole value, not test for a positive one.
    if (std::strcmp(text, "hasCockosViewAsConfig") == 0) return static_cast<VstInt32>(0xbeef0000u);
    if (std::strcmp(text, "NKSCallbacks") == 0) return 1;
    if (std::strcmp(text, "qvnIOConfig") == 0) return 1;
    return 0;
}

// Unpacks the query from the low 32 bits of value: the lowest byte is the kind, the upper 16 bits
// the bus index. For example 0x00010004 is kind 4 for bus 1. A return of 0 leaves ptr's memory
// untouched.
VstIntPtr GenericVSTPlugin::BusQuery(VstIntPtr value, void* ptr, float opt) {
    const BusList* buses = opt == kInputBusOption ? &InputBuses() : opt == kOutputBusOption ? &OutputBuses() : nullptr;
    if (!buses) return 0;
    const uint32_t word = static_cast<uint32_t>(value);
    const uint32_t kind = word & 0xFF;
    const size_t bus = word >> 16;
    // The count is answered before the index check, so it also works for an empty list, where each
    // bus index would be out of range.
    if (kind == 1) {
        const int64_t count = static_cast<int64_t>(buses->size());
        std::memcpy(ptr, &count, sizeof count);
        return 1;
    }
    if (kind < 2 || kind > 4 || bus >= buses->size()) return 0;
    const BusInfo& info = (*buses)[bus];
    // The names live in the process-wide lists, so their addresses stay valid.
    const uint64_t name = reinterpret_cast<uintptr_t>(info.name.c_str());
    const int32_t channels = info.channels;
    auto* bytes = static_cast<char*>(ptr);
    // The reply is copied bytewise, so ptr needs no particular alignment. Kind 2 writes the name's
    // address in 8 bytes, kind 3 the channel count in 4.
    if (kind == 2) std::memcpy(bytes, &name, sizeof name);
    if (kind == 3) std::memcpy(bytes, &channels, sizeof channels);
    // Kind 4 puts the channel count at offset 0 and the name's address at offset 8, so the caller
    // needs 16 bytes; bytes 4 to 7 are not written.
    if (kind == 4) {
        std::memcpy(bytes, &channels, sizeof channels);
        std::memcpy(bytes + 8, &name, sizeof name);
    }
    return 1;
}

// Dispatches on index alone; value, ptr and opt mean something different for each query. Replies
// go straight into the caller's memory with no size passed for most of them, so changing a reply's
// width changes what callers must provide.
VstIntPtr GenericVSTPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    auto* bytes = static_cast<char*>(ptr);
    const int64_t one = 1;
    switch (index) {
        case kBusQuery: return ptr ? BusQuery(value, ptr, opt) : 0;
        case kShortNameQuery:
            if (!ptr) return 0;
            std::memset(bytes, 0, kShortNameBytes);
            std::strncpy(bytes, product::kShortProductName, kShortNameBytes);
            return 1;
        case qvn::kParameterDisplayNameQuery: return 0;
        case qvn::kParameterTextAtValueQuery: return TextAtValue(value, opt, ptr);
        case qvn::kParameterValueOfTextQuery: return ValueOfText(value, ptr);
        case qvn::kLearnedMovesQuery:
            // A negative count would turn into a huge size_t in the cast below, so it is refused
            // first.
            if (!ptr || value < 0) return 0;
            storage_.LearnedMoves(static_cast<uint32_t*>(ptr), static_cast<size_t>(value));
            return 1;
        case kNksQueryA:
            if (!ptr) return 0;
            bytes[0] = 1;
            return 1;
        case kNksQueryB:
            if (!ptr) return 0;
            std::memcpy(bytes, &one, sizeof one);
            return 1;
        case kNksQueryC:
            if (!ptr) return 0;
            std::memcpy(bytes, &one, sizeof one);
            bytes[8] = 0;
            return 1;
        case kNksQueryD: {
            if (!ptr) return 0;
            const int64_t eight = 8;
            std::memcpy(bytes, &eight, sizeof eight);
            bytes[8] = 1;
            return 1;
        }
        case kNksQueryE: return 1;
        default: return 0;
    }
}

VstIntPtr GenericVSTPlugin::TextAtValue(VstIntPtr index, float normalised, void* ptr) const {
    // The finite check has to come before the clamp: fmin returns its other argument for a NaN, so
    // a NaN would otherwise be shown as the value 1.
    if (!ptr || index < 0 || index >= getNumParams() || !std::isfinite(normalised)) return 0;
    auto* text = static_cast<char*>(ptr);
    // The whole field is cleared, so ptr must offer kParameterTextBytes bytes however short the
    // text is.
    std::memset(text, 0, qvn::kParameterTextBytes);
    const auto i = static_cast<size_t>(index);
    // The value setParameter would keep: a stepped parameter's step.
    const float clamped = std::fmax(0.0f, std::fmin(1.0f, normalised));
    // Without parameter info there are no steps to snap to, and the clamped value is displayed as
    // it is.
    const ParameterInfo* info = storage_.Info(i);
    DisplayAt(i, info ? info->Canonical(clamped) : clamped, text);
    return 1;
}

// Tries the scripts' valueForText first and searches the parameter's display only if they give no
// answer. The result then has to lie within 0..1 and pass the bare-number check.
// reading->normalised is written only on success.
VstIntPtr GenericVSTPlugin::ValueOfText(VstIntPtr index, void* ptr) {
    auto* reading = static_cast<qvn::ParameterTextReading*>(ptr);
    if (!reading || !reading->text || index < 0 || index >= getNumParams()) return 0;
    // Looking one byte past the limit tells a text of exactly 1024 bytes, which is accepted, from
    // a longer one, without scanning an unterminated text further.
    const size_t length = strnlen(reading->text, kMaxTypedTextBytes + 1);
    if (length > kMaxTypedTextBytes) return 0;
    const std::string text(reading->text, length);
    const auto i = static_cast<size_t>(index);
    std::optional<double> found;
    bool answered = false;
    if (controller_) {
        ScopedMutexLock hold(controller_->ControllerMutex());
        if (lua_State* L = controller_->GetLuaState()) {
            const int top = lua_gettop(L);
            if (PushLuaFunction(L, "valueForText", "callbacks")) {
                // The scripts count parameters from 1, so host index 0 becomes 1.
                lua_pushinteger(L, static_cast<lua_Integer>(i) + 1);
                lua_pushlstring(L, text.data(), text.size());
                if (lua_pcall(L, 2, 2, 0) != 0) {
                    const char* message = lua_tostring(L, -1);
                    std::fprintf(stderr, "ERROR GenericVSTPlugin::ValueOfText: %s\n",
                                 message ? message : "callbacks.valueForText failed");
                    // A script error counts as an answer: found stays empty, so the query returns
                    // 0 instead of falling back to the display search.
                    answered = true;
                } else if (lua_type(L, -2) == LUA_TNUMBER) {
                    found = lua_tonumber(L, -2);
                    answered = true;
                } else {
                    // With no number first, a non-nil second result is a refusal and ends the
                    // query. Two nils, which pcall also fills in for a function returning nothing,
                    // leave it unanswered and lead to the search.
                    answered = !lua_isnil(L, -1);  // refused, with the reason
                }
            }
            lua_settop(L, top);
        }
    }
    if (!answered) {
        // No reading of the scripts': the parameter's own display is
        // searched, as the editor's value field does then.
        const auto display = [this, i](double v) {
            char shown[qvn::kParameterTextBytes] = {};
            TextAtValue(static_cast<VstIntPtr>(i), static_cast<float>(v), shown);
            return std::string(shown);
        };
        std::string why;
        found = qvn::DisplaySearch(display).Find(text, why);
    }
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!found || !(*found >= 0.0 && *found <= 1.0)) return 0;
    // A bare number within 0..1 is what hosts and the SDK's own reading take
    // as the normalised value: where it reads as another value ("0.5" for
    // Volume is 0.5 dB, the normalised 0.5 -12 dB), it is ambiguous and
    // refused rather than either value guessed.
    if (const auto bare = qvn::DisplayNumberAndUnit(text); bare && bare->second.empty() && bare->first >= 0.0 &&
                                                           bare->first <= 1.0 && std::fabs(bare->first - *found) > 1e-9)
        return 0;
    reading->normalised = *found;
    return 1;
}

// The payload's size travels in the value argument of the host call, its address in the pointer
// argument.
void GenericVSTPlugin::SendNKS(VstInt32 index, void* payload, VstIntPtr size) {
    hostVendorSpecific(index, size, payload, 0.0f);
}

// Gives the editor the new size, asks the host, and undoes the editor's change if the host
// refuses. Neither a missing editor nor a host that denies sizeWindow stops the request; both are
// only logged.
bool GenericVSTPlugin::ResizeWindow(int width, int height) {
    const int scaledWidth = QvnGUIScaleForScreen(width, 1.0f);
    const int scaledHeight = QvnGUIScaleForScreen(height, 1.0f);
    const bool tolvarra = hostVendor_.find("Tolvarra") != std::string::npos ||
                          hostProduct_.find("Tolvarra") != std::string::npos;
    auto* editor = dynamic_cast<GenericVSTPluginEditor*>(getEditor());
    if (!editor) std::fprintf(stderr, "ResizeWindow called with no editor -> should not happen.\n");
    const bool vst3 = formatName_ == "VST3";
    char capability[] = "sizeWindow";
    if (canHostDo(capability) == 0) std::fprintf(stderr, "Host does not support sizeWindow, trying anyway.\n");
    ERect remembered{};
    if (editor) {
        // The editor is resized before the host is asked, so its old rectangle must be saved here
        // for a refusal.
        remembered = editor->Rect();
        editor->SetSize(scaledWidth, scaledHeight);
    }
    const bool answered = sizeWindow(scaledWidth, scaledHeight);
    // For the host matched by name and for the VST3 wrapper the answer is ignored, though
    // sizeWindow has still been called.
    const bool accepted = tolvarra || vst3 || answered;
    // An accepted size keeps the new rectangle (the interface layer moves its
    // window to the parent's origin); a refused one gets the old one back.
    if (editor && !accepted) editor->SetRect(remembered);
    if (editor && accepted) QvnGUIMoveToOrigin(editor->Root());
    return accepted;
}
