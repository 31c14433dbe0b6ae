#include "juce_gui/gui_root.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "juce_gui/held_window_events.h"
#include "lua/boot.h"

namespace juce {
// JUCE's own step of its Linux message loop (what its plug-in wrappers call
// from the host's idle).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

std::atomic<int> g_users{0};
std::atomic<float> g_screenScale{0.0f};
// Never destroyed at exit: a host that ends without closing its editors
// must not have JUCE shut down under them by a static destructor.
std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& Initialiser() {
    static auto* initialiser = new std::unique_ptr<juce::ScopedJuceInitialiser_GUI>();
    return *initialiser;
}

// Xlib answers X errors by ending the process unless a handler is set; a
// probe before JUCE has its own handler must survive a vanished server.
float MeasureScreenScale() {
    if (StandaloneHostFlag) return 1.0f;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1.0f;
    float dpi = 96.0f;
    if (const char* value = XGetDefault(display, "Xft", "dpi")) {
        const float parsed = std::strtof(value, nullptr);
        if (parsed > 0 && parsed < 10000) dpi = parsed;
    }
    XCloseDisplay(display);
    return QvnGUIScreenScaleForDpi(dpi, dpi);
}

float ScreenScale() {
    if (StandaloneHostFlag) return 1.0f;
    float s = g_screenScale.load();
    if (s == 0.0f) {
        s = MeasureScreenScale();
        g_screenScale = s;
    }
    return s;
}

void DestroyRoot(void* root) { delete static_cast<QvnGUIImp*>(root); }

// The window-manager atoms JUCE looks up without creating them and then
// uses whatever it found (None included) in window properties and
// protocols. A display without a window manager has none of them: every
// editor window would raise BadAtom errors, and a host that keeps Xlib's
// default handler ends on the first. They are made here, before JUCE opens
// the display; where a window manager runs they exist already and this
// changes nothing. The connection stays open while JUCE runs: a display
// that resets when its last client leaves (a bare Xvfb) would otherwise
// forget the atoms before JUCE opens its own connection.
Display*& AtomsConnection() {
    static Display* display = nullptr;
    return display;
}

void ForgetWindowManagerAtoms() {
    if (Display* display = std::exchange(AtomsConnection(), nullptr)) XCloseDisplay(display);
}

// Xlib ends the process on an X error unless a handler is set. A host that
// set none would go down with an error of one of the editor's windows (one
// raised as the toolkit shuts down and closes its display is read only
// then): while the toolkit runs, and until its display is closed, such a
// process has a handler that says the error on stderr and goes on. A
// handler of the host's own is left alone.
std::atomic<int> g_xErrorsSaid{0};

int SayXError(Display* display, XErrorEvent* error) {
    // A few lines at most: an error raised in a loop must not flood the log.
    if (g_xErrorsSaid.fetch_add(1) >= 8) return 0;
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof(text));
    std::fprintf(stderr,
                 "Velmora XJ-3 editor: X error %s (request %d.%d); the host set no handler, so it is passed over\n",
                 text, error->request_code, error->minor_code);
    return 0;
}

void GuardXErrors() {
    // Setting Xlib's default answers the handler set before it.
    const XErrorHandler before = XSetErrorHandler(nullptr);
    const XErrorHandler xlibDefault = XSetErrorHandler(before);
    if (before == xlibDefault) XSetErrorHandler(SayXError);
}

void UnguardXErrors() {
    const XErrorHandler now = XSetErrorHandler(nullptr);
    if (now != SayXError) XSetErrorHandler(now);
}

}  // namespace

void QvnGUISystemUser::MakeWindowManagerAtoms() {
    // The new connection opens before an earlier one closes: left without
    // clients for a moment, a display that resets would forget the atoms
    // while they are made again.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        ForgetWindowManagerAtoms();
        return;
    }
    static const char* const kNames[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
        "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE",
        "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
        "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE"};
    Atom atoms[sizeof(kNames) / sizeof(kNames[0])];
    XInternAtoms(display, const_cast<char**>(kNames), static_cast<int>(sizeof(kNames) / sizeof(kNames[0])), False,
                 atoms);
    XSync(display, False);
    ForgetWindowManagerAtoms();
    AtomsConnection() = display;
}

bool QvnGUIWindowViewable(const juce::Component& component) {
    juce::ComponentPeer* peer = component.getPeer();
    Display* display = AtomsConnection();
    if (!peer || !peer->getNativeHandle() || !display) return true;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, reinterpret_cast<Window>(peer->getNativeHandle()), &attributes)) return true;
    return attributes.map_state == IsViewable;
}

// ---- process-wide users ---------------------------------------------------------------------

QvnGUISystemUser::QvnGUISystemUser() : holds_(QvnGUIHaveDisplay()) {
    if (!holds_) return;
    if (g_users.fetch_add(1) == 0) {
        GuardXErrors();
        MakeWindowManagerAtoms();
        // JUCE's own count of initialisers keeps it alive for any other user
        // in the process. The desktop's scale stays JUCE's: on this desktop
        // each window already follows its display's scale.
        Initialiser() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
}

QvnGUISystemUser::QvnGUISystemUser(WhileRunning) {
    // Made on the message thread, as every user is: the count cannot drop
    // to nothing between the look and the add.
    if (g_users.load() == 0) return;
    holds_ = true;
    g_users.fetch_add(1);
}

QvnGUISystemUser::~QvnGUISystemUser() {
    if (!holds_) return;
    if (g_users.fetch_sub(1) == 1) {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        Initialiser().reset();
        ForgetWindowManagerAtoms();
        UnguardXErrors();
    }
}

int QvnGUISystemUser::Count() { return g_users.load(); }

// ---- the root -------------------------------------------------------------------------------

void QvnGUIImp::ScalableWrapperComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0, 0, 0)); }

void QvnGUIImp::ScalableWrapperComponent::childBoundsChanged(juce::Component* child) {
    auto* lua = dynamic_cast<qvn::LuaComponent*>(child);
    if (!lua) return;
    setSize(static_cast<int>(lua->scaleX() * lua->canonicalWidth() + 0.5f),
            static_cast<int>(lua->scaleY() * lua->canonicalHeight() + 0.5f));
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* notice = dynamic_cast<NoticeComponent*>(getChildComponent(i)))
            notice->SetText(notice->Text(), getWidth(), getHeight());
}

namespace {
const juce::Colour kNoticeColour(0xff701010);
}  // namespace

QvnGUIImp::NoticeComponent::NoticeComponent() {
    view_.setViewedComponent(&area_, false);
    view_.setScrollBarsShown(false, false);
    view_.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colours::white.withAlpha(0.6f));
    addAndMakeVisible(view_);
    setInterceptsMouseClicks(false, false);
}

void QvnGUIImp::NoticeComponent::paint(juce::Graphics& g) { g.fillAll(kNoticeColour); }

void QvnGUIImp::NoticeComponent::TextArea::paint(juce::Graphics& g) {
    layout_.draw(g, juce::Rectangle<float>(static_cast<float>(kMargin), static_cast<float>(kMargin),
                                           layout_.getWidth(), layout_.getHeight()));
}

void QvnGUIImp::NoticeComponent::SetText(const std::string& text, int width, int height) {
    text_ = text;
    if (text_.empty() || width <= 2 * kMargin || height <= 2 * kMargin) {
        setVisible(false);
        return;
    }
    // Drawn as it is measured: one layout, wrapped by word, its paragraphs
    // kept.
    juce::AttributedString words;
    words.append(juce::String::fromUTF8(text_.c_str()), juce::Font(kFontHeight), juce::Colours::white);
    words.setWordWrap(juce::AttributedString::byWord);
    auto layOut = [&](int textWidth) {
        layout_.createLayout(words, static_cast<float>(textWidth));
        return static_cast<int>(std::ceil(layout_.getHeight())) + 2 * kMargin;
    };
    int needed = layOut(width - 2 * kMargin);
    const bool scrolls = needed > height;
    const int bar = scrolls ? view_.getScrollBarThickness() : 0;
    if (scrolls) needed = layOut(std::max(1, width - 2 * kMargin - bar));
    setBounds(0, 0, width, std::min(needed, height));
    area_.setSize(width - bar, needed);
    view_.setBounds(getLocalBounds());
    view_.setScrollBarsShown(scrolls, false);
    view_.setViewPosition(0, 0);
    setInterceptsMouseClicks(scrolls, scrolls);
    setVisible(true);
    toFront(false);
    repaint();
}

void QvnGUIImp::SetNotice(const std::string& text) {
    noticeText = text;
    if (!wrapper) return;
    if (!notice) {
        notice = new NoticeComponent();
        wrapper->addChildComponent(notice);
    }
    notice->SetText(text, wrapper->getWidth(), wrapper->getHeight());
}

QvnGUIImp::QvnGUIImp(const char* scriptPath, const char* prelude, lua_State* state, MutexHandle lock, int width,
                     int height, float scale, void* parentWindow)
    : luaState(state), luaLock(lock) {
    if (!HoldsInterface()) return;
    try {
        wrapper = new ScalableWrapperComponent();
        luaComponent = new qvn::LuaComponent(scriptPath, prelude, "require 'app'", width, height, scale, luaState,
                                             false, luaLock);
        luaComponent->setOpaque(true);
        luaComponent->setVisible(true);
        wrapper->addAndMakeVisible(luaComponent);
        wrapper->setSize(static_cast<int>(luaComponent->scaleX() * luaComponent->canonicalWidth() + 0.5f),
                         static_cast<int>(luaComponent->scaleY() * luaComponent->canonicalHeight() + 0.5f));
        wrapper->setOpaque(true);
        wrapper->setVisible(false);
        if (parentWindow) {
            wrapper->addToDesktop(0, parentWindow);
        } else {
            wrapper->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
            if (const juce::Displays::Display* d =
                    juce::Desktop::getInstance().getDisplays().getDisplayForRect(wrapper->getScreenBounds())) {
                const juce::Rectangle<int> area = d->userArea;
                wrapper->setTopLeftPosition(std::max(20, (area.getWidth() - width) / 2),
                                            std::max(20, (area.getHeight() - height) / 2));
            }
        }
        wrapper->setVisible(true);
        luaComponent->repaint();
    } catch (...) {
        if (luaComponent && wrapper) wrapper->removeChildComponent(luaComponent);
        delete luaComponent;
        luaComponent = nullptr;
        delete wrapper;
        wrapper = nullptr;
        throw;
    }
}

QvnGUIImp::~QvnGUIImp() {
    if (notice) {
        if (wrapper) wrapper->removeChildComponent(notice);
        delete notice;
        notice = nullptr;
    }
    if (luaComponent) {
        if (wrapper) wrapper->removeChildComponent(luaComponent);
        delete luaComponent;
        luaComponent = nullptr;
    }
    delete wrapper;
    wrapper = nullptr;
}

void QvnGUIImp::Detach() {
    if (luaComponent) {
        luaComponent->closeScriptModalWindows();
        if (luaComponent->isTimerRunning()) {
            luaComponent->stopTimer();
            timerResting_ = true;
        }
    }
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating()) modal->cancelAllModalComponents();
    if (wrapper) {
        wrapper->setVisible(false);
        // The host may destroy its window once the editor is closed: ours
        // must be gone from it before.
        if (wrapper->isOnDesktop()) wrapper->removeFromDesktop();
    }
}

void QvnGUIImp::Attach(void* parentWindow) {
    if (!wrapper || !QvnGUIHaveDisplay()) return;
    if (wrapper->isOnDesktop()) wrapper->removeFromDesktop();
    wrapper->addToDesktop(0, parentWindow);
    wrapper->setVisible(true);
    if (timerResting_) {
        timerResting_ = false;
        luaComponent->startTimer(10);
    }
    luaComponent->repaint();
}

// ---- the plain interface ----------------------------------------------------------------------

QvnGUIImp* QvnGUICreate(const char* scriptPath, const char* prelude, lua_State* luaState, MutexHandle luaLock,
                        int width, int height, float scale, void* parentWindow) {
    return new QvnGUIImp(scriptPath, prelude, luaState, luaLock, width, height, scale, parentWindow);
}

void QvnGUIDestroy(QvnGUIImp* root) {
    if (!root) return;
    if (root->luaComponent && root->luaComponent->runningModalDialog()) {
        root->luaComponent->deferCall(DestroyRoot, root);
        return;
    }
    delete root;
}

void QvnGUIDetach(QvnGUIImp* root) {
    if (root) root->Detach();
}

void QvnGUIAttach(QvnGUIImp* root, void* parentWindow) {
    if (root) root->Attach(parentWindow);
}

void QvnGUIMoveToOrigin(QvnGUIImp* root) {
    if (root && root->wrapper && root->luaComponent) root->wrapper->setTopLeftPosition(0, 0);
}

void QvnGUISetNotice(QvnGUIImp* root, const char* text) {
    if (root) root->SetNotice(text ? text : "");
}

const char* QvnGUIGetNotice(QvnGUIImp* root) {
    if (!root || !root->notice || !root->notice->isVisible()) return "";
    return root->notice->Text().c_str();
}

lua_State* QvnGUIGetLuaState(QvnGUIImp* root) {
    return root && root->luaComponent ? root->luaComponent->luaState() : nullptr;
}

void QvnGUILock(QvnGUIImp* root) {
    if (root && root->luaComponent) MutexLock(root->luaComponent->luaLock());
}

void QvnGUIUnlock(QvnGUIImp* root) {
    if (root && root->luaComponent) MutexUnlock(root->luaComponent->luaLock());
}

int QvnGUIForwardKey(QvnGUIImp* root, const vst2::VstKeyCode& key) {
    if (!root || !root->luaComponent) return 0;
    try {
        return root->luaComponent->forwardHostKey(key) ? 1 : 0;
    } catch (...) {
        std::fprintf(stderr, "QvnGUIForwardKey: exception while handling a host key\n");
        return 0;
    }
}

void QvnGUIIdle() {
    if (QvnGUISystemUser::Count() == 0) return;
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (!manager || !manager->isThisTheMessageThread()) return;
    // Bounded: a flood of events must not hold the host's thread forever.
    for (int i = 0; i < 1000; ++i)
        if (!juce::dispatchNextMessageOnSystemQueue(true)) break;
    // A click Xlib read while the editor repainted waits for no further byte.
    qvn::ui::DispatchHeldWindowEvents();
}

int QvnGUIScaleForScreen(int value, float factor) {
    const float scaled = factor * ScreenScale() * static_cast<float>(value) + 0.5f;
    if (!std::isfinite(scaled) || std::fabs(scaled) > 2.0e9f) return value;
    return static_cast<int>(scaled);
}

float QvnGUIScreenScaleForDpi(float dpiX, float dpiY) {
    const float s = ((dpiX + dpiY) * 0.5f) / 96.0f;
    return s > 1.2f ? s : 1.0f;
}

bool QvnGUIHaveDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}
