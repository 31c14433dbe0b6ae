/*
 * Turns pairs of floats into a row of rounded bars and makes that drawing available to Lua
 * scripts. A script object holds its display inside the userdata block, and the script takes a
 * share of the float array to hand to the writer. Painting copies the array into a scratch row,
 * fades both ends and turns each pair into a rectangle; the list of bars comes from the same path,
 * so both have the same geometry. Because the scratch row belongs to the display, one display must
 * not be painted or listed from two threads at once.
 */
#include "juce_gui/widgets/waveform_display.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "juce_gui/platform_gui.h"
#include "juce_gui/script_components.h"
#include "lua/special_requests.h"

namespace qvn::ui {

WaveformDisplayFrontend::WaveformDisplayFrontend(int width, int height, int barCount)
    : width_(width), height_(height), barCount_(barCount) {
    // ForEachBar fades the first four and last four entries of scratch_ unconditionally, so fewer
    // than four bars would index outside it.
    if (barCount < kMinimumBars) throw std::invalid_argument("createWaveform: the bar count must be at least 4");
    // Keeps 2 * barCount, and with it the index 2 * k + 1, within int.
    if (barCount > std::numeric_limits<int32_t>::max() / 2)
        throw std::invalid_argument("createWaveform: too many bars");
    values_ = SharedBuffer::Make(2 * barCount);
    scratch_.resize(static_cast<size_t>(barCount));
    // One gap goes before each bar and one after the last. Width 85 with 10 bars gives (85 - 30) /
    // 11 = 5, so bars start at x + 5, x + 13 and so on. If the bars need more than the width, the
    // gap is negative and they overlap.
    gap_ = (static_cast<float>(width) - static_cast<float>(barCount) * kBarWidth) / static_cast<float>(barCount + 1);
}

template <class F>
void WaveformDisplayFrontend::ForEachBar(int x, int y, F&& f) {
    // The module writes while this reads: relaxed atomic loads, never a torn float.
    float* data = values_.data.get();
    const int n = barCount_;
    // The fades below work on this copy; applied to the shared array they would compound with
    // every paint. Each float is loaded separately, so a pair may mix an older and a newer value.
    for (int k = 0; k < n; ++k)
        scratch_[static_cast<size_t>(k)] = {std::atomic_ref<float>(data[2 * k]).load(std::memory_order_relaxed),
                                            std::atomic_ref<float>(data[2 * k + 1]).load(std::memory_order_relaxed)};
    static constexpr float kFadeIn[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    for (int k = 0; k < 4; ++k) {
        scratch_[static_cast<size_t>(k)].first *= kFadeIn[k];
        scratch_[static_cast<size_t>(k)].second *= kFadeIn[k];
    }
    // Mirrors the fade at the right end. Below eight bars the two fades overlap and multiply: with
    // four bars the factors are 0.16, 0.24, 0.24 and 0.16.
    for (int k = 0; k < 4; ++k) {
        auto& pair = scratch_[static_cast<size_t>(n - 4 + k)];
        pair.first *= kFadeIn[3 - k];
        pair.second *= kFadeIn[3 - k];
    }
    const float cy = static_cast<float>(y + height_ * 0.5);
    const float h = static_cast<float>(height_);
    // Maps -1..1 onto the full height around the centre; with y 0 and height 40, a value of 0.5
    // gives 20 + 10 = 30. Clamping keeps louder values inside the display.
    auto level = [&](float v) {
        v = std::clamp(v, -1.0f, 1.0f);
        return static_cast<float>(static_cast<double>(cy) + static_cast<double>(h * v) * 0.5);
    };
    float xPos = static_cast<float>(x) + gap_;
    for (const auto& [first, second] : scratch_) {
        const float ya = level(first), yb = level(second);
        // A rectangle needs its top edge and a height that is not negative, whichever of the two
        // levels is larger.
        f(juce::Rectangle<float>(std::min(xPos, xPos + kBarWidth), std::min(ya, yb), std::fabs(kBarWidth),
                                 std::fabs(yb - ya)));
        xPos = (xPos + gap_) + kBarWidth;
    }
}

std::vector<juce::Rectangle<float>> WaveformDisplayFrontend::Bars(int x, int y) {
    std::vector<juce::Rectangle<float>> bars;
    bars.reserve(static_cast<size_t>(barCount_));
    ForEachBar(x, y, [&](const juce::Rectangle<float>& bar) { bars.push_back(bar); });
    return bars;
}

void WaveformDisplayFrontend::Paint(int x, int y, juce::Graphics& g) {
    g.setColour(juce::Colour(0xffdbdddeu));
    ForEachBar(x, y, [&](const juce::Rectangle<float>& bar) { g.fillRoundedRectangle(bar, 3.0f); });
}

// ---- the Lua classes -------------------------------------------------------------------------------

namespace {

constexpr const char* kPainterMark = "__qvnPainter";
constexpr const char* kWaveformMetatable = "platformGUI.createWaveform";

// The block of a waveform script object: the display lives in it by value.
struct WaveformBlock {
    // Must stay the first member: ToPainterObject reads the start of the userdata as a
    // PainterObject pointer without knowing the block's type.
    PainterObject* painter;
    WaveformDisplayFrontend display;
};

// A SharedBuffer script object: the handle request 1003 reads, pointing at
// this object's own share of the array.
struct SharedBufferBlock {
    SharedBufferHandle handle;
    SharedBuffer buffer;
};

int ToBarArgument(lua_State* L, int index) {
    const lua_Number n = luaL_checknumber(L, index);
    // Written as a negation so that NaN is rejected too. The check must precede the cast, which is
    // undefined for values outside int; fractions are cut toward zero, 7.9 to 7.
    if (!(n > -2147483648.0 && n < 2147483648.0)) luaL_argerror(L, index, "out of range");
    return static_cast<int>(n);
}

int NeedsUpdate(lua_State* L) {
    PainterObject* painter = ToPainterObject(L, 1);
    if (!painter) luaL_typerror(L, 1, "PainterObject");
    lua_pushboolean(L, painter->NeedsUpdate() ? 1 : 0);
    return 1;
}

WaveformDisplayFrontend& Waveform(lua_State* L) {
    return static_cast<WaveformBlock*>(luaL_checkudata(L, 1, kWaveformMetatable))->display;
}

int GetValues(lua_State* L) {
    const SharedBuffer& values = Waveform(L).GetValues();
    void* memory = lua_newuserdata(L, sizeof(SharedBufferBlock));
    auto* block = new (memory) SharedBufferBlock{{nullptr}, values};
    // Set only now because it points into the block itself; Lua does not move a userdata, so the
    // address holds for the object's life.
    block->handle.object = &block->buffer;
    luaL_getmetatable(L, kSharedBufferMetatable);
    lua_setmetatable(L, -2);
    return 1;
}

int CollectSharedBuffer(lua_State* L) {
    // Only the destructor runs here, giving up this object's share of the array; Lua frees the
    // block's memory itself.
    static_cast<SharedBufferBlock*>(lua_touserdata(L, 1))->~SharedBufferBlock();
    return 0;
}

int CollectWaveform(lua_State* L) {
    static_cast<WaveformBlock*>(lua_touserdata(L, 1))->~WaveformBlock();
    return 0;
}

int CreateWaveform(lua_State* L) {
    // Called as the class: the class table comes first.
    const int width = ToBarArgument(L, 2), height = ToBarArgument(L, 3), bars = ToBarArgument(L, 4);
    void* memory = lua_newuserdata(L, sizeof(WaveformBlock));
    // Throws before the metatable is set: nothing to collect then.
    auto* block = new (memory) WaveformBlock{nullptr, WaveformDisplayFrontend(width, height, bars)};
    // The conversion to the base pointer happens here, where the concrete type is known.
    block->painter = &block->display;
    luaL_getmetatable(L, kWaveformMetatable);
    lua_setmetatable(L, -2);
    return 1;
}

// The class `name` in the "platformGUI" table.
void SetClass(lua_State* L, const char* name, lua_CFunction construct, const luaL_Reg* methods) {
    lua_getglobal(L, "platformGUI");
    // Without a platformGUI table the class is silently left out.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    PushClassTable(L, construct, {methods});
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

const luaL_Reg kPainterMethods[] = {{"NeedsUpdate", ProtectedCFunction<NeedsUpdate>}, {nullptr, nullptr}};
const luaL_Reg kWaveformMethods[] = {
    {"NeedsUpdate", ProtectedCFunction<NeedsUpdate>},
    {"GetValues", ProtectedCFunction<GetValues>},
    {nullptr, nullptr},
};

}  // namespace

PainterObject* ToPainterObject(lua_State* L, int index) {
    // Full userdata only. lua_getmetatable pushes nothing when there is no metatable, so this
    // return leaves the stack balanced.
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    lua_getfield(L, -1, kPainterMark);
    const bool painter = lua_toboolean(L, -1) != 0;
    // Popping both values before the block is read lets a negative index name the script object
    // again.
    lua_pop(L, 2);
    return painter ? *static_cast<PainterObject**>(lua_touserdata(L, index)) : nullptr;
}

void declare_painter_object_lua(lua_State* L) {
    const int top = lua_gettop(L);
    SetClass(L, "PainterObject", nullptr, kPainterMethods);
    lua_settop(L, top);
}

void declare_waveform_lua(lua_State* L) {
    const int top = lua_gettop(L);
    // Both metatables are registered before the classes, since GetValues and CreateWaveform look
    // them up by name. This one gets no painter mark.
    RegisterObjectMetatable(L, kSharedBufferMetatable, {}, CollectSharedBuffer, nullptr);

    RegisterObjectMetatable(L, kWaveformMetatable, {kWaveformMethods}, CollectWaveform, kPainterMark);

    SetClass(L, "SharedBuffer", nullptr, nullptr);
    SetClass(L, "createWaveform", ProtectedCFunction<CreateWaveform>, kWaveformMethods);
    lua_settop(L, top);
}

}  // namespace qvn::ui
