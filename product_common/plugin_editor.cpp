/*
 * Runs the plugin's window for the host and sets up the interface side in the synth controller's
 * Lua state. The first open creates the GUI root and then the listener, message channel end and
 * parameter controller that the scripts use. Closing only detaches the root, so a later open
 * attaches the same one again, and the destructor frees what was made.
 */
#include "product_common/plugin_editor.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "lua/boot.h"
#include "product_common/controller_library.h"
#include "product_common/generic_vst_plugin.h"
#include "product_common/gui_message_channel.h"
#include "product_common/parameter_controller.h"
#include "product_common/parameter_controller_lua.h"
#include "product_common/synth_controller.h"

using namespace vst2;

namespace {

// The keys an empty key record may stand for, in the order they are looked
// for: period, minus, plus, comma, space.
constexpr char kGuessedKeys[] = ".-+, ";

// The host's rectangle holds 16-bit numbers: 40000 becomes 32767 here, where a bare cast would
// wrap it to -25536.
int16_t ClampToRect(int v) { return static_cast<int16_t>(v < 0 ? 0 : v > 32767 ? 32767 : v); }

void* RegistryPointer(lua_State* L, const char* key) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return p;
}

void SetRegistryPointer(lua_State* L, const char* key, void* p) {
    if (p) lua_pushlightuserdata(L, p);
    else lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

}  // namespace

GenericVSTPluginEditor::GenericVSTPluginEditor(GenericVSTPlugin* plugin, int width, int height, float scale)
    : AEffEditor(plugin), plugin_(plugin), width_(width), height_(height), scale_(scale) {
    rect_.top = 0;
    rect_.left = 0;
    // The rectangle holds the scaled size, while width_ and height_ stay unscaled and go to
    // QvnGUICreate together with scale_.
    rect_.bottom = ClampToRect(QvnGUIScaleForScreen(height, scale));
    rect_.right = ClampToRect(QvnGUIScaleForScreen(width, scale));
}

GenericVSTPluginEditor::~GenericVSTPluginEditor() {
    if (systemWindow_) close();
    // The editor's scripts are told that their interface goes while the
    // objects they reach through `controller` still exist.
    QvnGUIDestroy(root_);
    root_ = nullptr;
    if (!Initialized()) return;
    ScopedMutexLock hold(lock_);
    // The old pointers go back only if the plugin's controller still uses the state saved at
    // set-up; after a change of controller, L_ may no longer exist.
    if (L_ && plugin_->Controller() && plugin_->Controller()->GetLuaState() == L_) {
        SetRegistryPointer(L_, kParameterControllerRegistryKey, previousParameters_);
        SetRegistryPointer(L_, kGUICommunicationRegistryKey, previousGuiEnd_);
    }
    // guiParameters_ and guiEnd_ both point at listener_, so they go first. ownsListener was left
    // false, which keeps the listener's deletion to the one below.
    delete guiParameters_;
    guiParameters_ = nullptr;
    delete guiEnd_;
    guiEnd_ = nullptr;
    delete listener_;
    listener_ = nullptr;
}

bool GenericVSTPluginEditor::getRect(ERect** rect) {
    if (!rect) return false;
    *rect = &rect_;
    return true;
}

// Takes the sizes as they are, with no scaling, and changes only what getRect reports.
void GenericVSTPluginEditor::SetSize(int width, int height) {
    rect_.right = ClampToRect(width);
    rect_.bottom = ClampToRect(height);
}

bool GenericVSTPluginEditor::open(void* parent) {
    systemWindow_ = parent;
    if (root_) {
        QvnGUIAttach(root_, parent);
        return true;
    }
    if (QvnSynthController* controller = plugin_->Controller()) {
        // No exception may pass into the host. After a failure root_ stays null, and the next open
        // tries again.
        try {
            root_ = QvnGUICreate(kSupportPath, plugin_->Prelude().c_str(), controller->GetLuaState(),
                                 controller->ControllerMutex(), width_, height_, scale_, parent);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "GenericVSTPluginEditor::open: the editor could not be created: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "GenericVSTPluginEditor::open: the editor could not be created\n");
        }
    }
    if (!Initialized()) InitializeInterfaceSide();
    ShowNotice();
    return true;
}

void GenericVSTPluginEditor::ShowNotice() {
    QvnSynthController* controller = plugin_->Controller();
    // Without a root the generation is not recorded, so a pending notice is shown once there is
    // one.
    if (!root_ || !controller) return;
    const uint32_t generation = controller->NoticeGeneration();
    if (generation == noticeGeneration_) return;
    noticeGeneration_ = generation;
    QvnGUISetNotice(root_, controller->Notice().c_str());
}

void GenericVSTPluginEditor::close() {
    QvnGUIDetach(root_);
    systemWindow_ = nullptr;
}

void GenericVSTPluginEditor::idle() {
    if (!root_) return;
    ShowNotice();
    QvnGUIIdle();
}

bool GenericVSTPluginEditor::onKeyDown(VstKeyCode& key) {
    if (!root_) return false;
    VstKeyCode forwarded = key;
    // Some hosts hand an empty record for punctuation and the space bar they
    // did not translate: the keyboard itself tells which of them is down.
    if (forwarded.character == 0 && forwarded.virt == 0) forwarded.character = QvnGUIFirstHeldKey(kGuessedKeys);
    if (forwarded.virt == 0 && forwarded.character <= 0) return false;
    return QvnGUIForwardKey(root_, forwarded) != 0;
}

void GenericVSTPluginEditor::InitializeInterfaceSide() {
    QvnSynthController* controller = plugin_->Controller();
    if (!controller) return;
    L_ = controller->GetLuaState();
    lock_ = controller->ControllerMutex();
    if (!L_) return;
    ScopedMutexLock hold(lock_);
    plugin_->RegisterInLuaState(L_);
    // Read before the registrations below, so that the destructor can put back what the scripts
    // saw before the editor came.
    previousParameters_ = RegistryPointer(L_, kParameterControllerRegistryKey);
    previousGuiEnd_ = RegistryPointer(L_, kGUICommunicationRegistryKey);
    listener_ = new LuaGUIListener(L_, lock_);
    guiEnd_ = new QvnSimpleGUICommunicationForGUI(plugin_->Channel());
    guiEnd_->listener = listener_;
    guiParameters_ = new QvnMultiParameterController(&plugin_->Storage(), true);
    // Attached before the scripts are handed the controller: initMultiParameterController runs
    // inside the next call and may already read or set parameters.
    guiParameters_->SetListener(listener_);
    QvnMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(L_, guiParameters_);
    RegisterGUIControllerLibrary(L_, lock_, guiParameters_, guiEnd_);
}
