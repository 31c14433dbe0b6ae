#pragma once
// Painter objects: drawing objects of native code that a script places in its
// drawing-operation list ({500, object, x, y}). The one kind is the waveform
// display, a row of rounded bars, one per (maximum, minimum) pair of a float
// array that the engine's "waveform" module fills on the audio thread. The
// script hands the array to the module with special request 1003
// (`buffer = display:GetValues()`).
//
// The array is shared-owned: the display, each SharedBuffer script object and
// the module hold their own share, so none of them can see it freed. Floats
// are read through relaxed atomic loads, as the module writes them.
#include <lua.hpp>

#include <juce_graphics/juce_graphics.h>

#include <vector>

#include "modular/shared_buffer.h"

namespace qvn::ui {

class PainterObject {
public:
    virtual bool NeedsUpdate() = 0;
    virtual void Paint(int x, int y, juce::Graphics& g) = 0;

protected:
    // Destroyed through its concrete type by the script object that owns it.
    ~PainterObject() = default;
};

class WaveformDisplayFrontend final : public PainterObject {
public:
    static constexpr int kMinimumBars = 4;
    static constexpr float kBarWidth = 3.0f;

    // barCount below kMinimumBars (or too large to address) throws
    // std::invalid_argument; a failed allocation throws std::bad_alloc.
    WaveformDisplayFrontend(int width, int height, int barCount);

    bool NeedsUpdate() override { return true; }
    void Paint(int x, int y, juce::Graphics& g) override;

    const SharedBuffer& GetValues() const { return values_; }
    float gap() const { return gap_; }
    int barCount() const { return barCount_; }

    // The bars a paint at (x, y) draws for the values now in the array.
    std::vector<juce::Rectangle<float>> Bars(int x, int y);

private:
    // Calls f(bar) for each bar, in order, without allocating.
    template <class F>
    void ForEachBar(int x, int y, F&& f);

    int width_;
    int height_;
    int barCount_;
    float gap_;
    SharedBuffer values_;
    std::vector<std::pair<float, float>> scratch_;
};

// `PainterObject` and, then, `SharedBuffer` and `createWaveform` in the
// "platformGUI" table; once per state, in this order.
void declare_painter_object_lua(lua_State* L);
void declare_waveform_lua(lua_State* L);
// The painter object of a script object at `index`, or null.
PainterObject* ToPainterObject(lua_State* L, int index);

}  // namespace qvn::ui
