#pragma once
// GenericVSTPluginEditor: the VST 2.4 editor object of GenericVSTPlugin. Its
// first open creates the scripted editor (the interface layer's root) in the
// controller's Lua state, so the editor scripts share that state and its
// lock, and wires the plug-in into it: the `host` library, the interface end
// of the message channel, the listener that turns parameter changes and
// messages into script callbacks, and a parameter controller of its own that
// reports edits to the host as automation. Later opens show the same editor
// in the host's new window, closes hide it; the destructor ends it.
#include <lua.hpp>

#include "juce_gui/gui_api.h"
#include "lua/lua_state.h"
#include "platform/vst2/audio_effect.h"

class GenericVSTPlugin;
class LuaGUIListener;
class QvnMultiParameterController;
class QvnSimpleGUICommunicationForGUI;

class GenericVSTPluginEditor : public vst2::AEffEditor {
public:
    // width, height: the scripts' unscaled size; scale: their scale factor.
    GenericVSTPluginEditor(GenericVSTPlugin* plugin, int width, int height, float scale);
    ~GenericVSTPluginEditor() override;
    GenericVSTPluginEditor(const GenericVSTPluginEditor&) = delete;
    GenericVSTPluginEditor& operator=(const GenericVSTPluginEditor&) = delete;

    bool getRect(vst2::ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    bool isOpen() const override { return systemWindow_ != nullptr; }
    // Drives the interface's events: the host's idle is its message loop.
    void idle() override;
    // Keys go to the scripted interface; none arrive before it exists. An
    // empty record (character and virtual key 0) becomes the first of
    // period, minus, plus, comma and space held on the keyboard, if any.
    bool onKeyDown(vst2::VstKeyCode& key) override;

    const vst2::ERect& Rect() const { return rect_; }
    void SetRect(const vst2::ERect& rect) { rect_ = rect; }
    // Right and bottom edges for a new size; top and left stay.
    void SetSize(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    float Scale() const { return scale_; }
    bool Initialized() const { return guiParameters_ != nullptr; }
    QvnMultiParameterController* GuiParameters() const { return guiParameters_; }
    QvnSimpleGUICommunicationForGUI* GuiEnd() const { return guiEnd_; }
    LuaGUIListener* Listener() const { return listener_; }
    QvnGUIImp* Root() const { return root_; }

private:
    void InitializeInterfaceSide();
    // Puts the controller's notice (a broken installation, a state kept
    // unloaded, a script stopped) over the editor when it changed.
    void ShowNotice();

    vst2::ERect rect_{};
    GenericVSTPlugin* plugin_;
    QvnMultiParameterController* guiParameters_ = nullptr;
    QvnSimpleGUICommunicationForGUI* guiEnd_ = nullptr;
    LuaGUIListener* listener_ = nullptr;
    QvnGUIImp* root_ = nullptr;
    int width_;
    int height_;
    float scale_;
    lua_State* L_ = nullptr;
    MutexHandle lock_ = nullptr;
    // What the registry held before the editor published its own objects:
    // put back when the editor goes, so that no script reaches freed ones.
    void* previousParameters_ = nullptr;
    void* previousGuiEnd_ = nullptr;
    uint32_t noticeGeneration_ = 0;
};
