#pragma once
// QvnGUIImp: the editor root. It owns the main Lua component (started with
// "require 'app'") inside a wrapper that follows the component's scaled size,
// and puts the wrapper's window into the host's window. The first live root
// of the process starts JUCE's interface machinery and the last one ends it,
// once no component the scripts own is left (script_owned.h).
// Without a display a root holds no component: the scripts' interface side
// still works, but nothing is drawn.
#include <juce_gui_basics/juce_gui_basics.h>

#include "juce_gui/gui_api.h"
#include "juce_gui/lua_component.h"

// Whether the window system shows the component's window: it and every
// window above it are mapped. True where that cannot be asked (no window,
// no connection of ours), so that a caller paints as before.
bool QvnGUIWindowViewable(const juce::Component& component);

class QvnGUISystemUser {
public:
    QvnGUISystemUser();
    // A user that never starts JUCE but keeps it running while it lives
    // where another user has started it (a component the scripts own).
    struct WhileRunning {};
    explicit QvnGUISystemUser(WhileRunning);
    virtual ~QvnGUISystemUser();
    QvnGUISystemUser(const QvnGUISystemUser&) = delete;
    QvnGUISystemUser& operator=(const QvnGUISystemUser&) = delete;

    // Live users in the process (roots, and constructions in progress).
    static int Count();
    // Makes the window-manager atoms JUCE looks up without creating them
    // (a display without a window manager has none) and keeps them while
    // JUCE runs. The first user does it before it starts JUCE; a program
    // that starts JUCE itself (the standalone) does it first.
    static void MakeWindowManagerAtoms();
    // Whether this user holds JUCE: only with a reachable display. Without
    // one JUCE is never started, so that it never goes looking for a
    // display of its own choosing.
    bool HoldsInterface() const { return holds_; }

private:
    bool holds_ = false;
};

class QvnGUIImp : public QvnGUISystemUser {
public:
    class ScalableWrapperComponent : public juce::Component {
    public:
        void paint(juce::Graphics& g) override;
        void childBoundsChanged(juce::Component* child) override;
    };

    QvnGUIImp(const char* scriptPath, const char* prelude, lua_State* luaState, MutexHandle luaLock, int width,
              int height, float scale, void* parentWindow);
    ~QvnGUIImp() override;

    // A strip over the top of the editor that says, in words, what the user
    // must know whatever the scripts draw (they may not run at all): what
    // keeps the instrument from working, a state it could not load.
    class NoticeComponent : public juce::Component {
    public:
        NoticeComponent();
        void paint(juce::Graphics& g) override;
        // Lays the text out for an editor of width x height: wrapped at
        // the width, as tall as its lines need and at most the editor's
        // height (a host may give the editor's smallest window, 200 x 200,
        // where the scripts set no size). Text that is taller then scrolls,
        // by the wheel or the bar, and the strip takes the clicks; a strip
        // that holds its text lets them through to the editor below.
        void SetText(const std::string& text, int width, int height);
        const std::string& Text() const { return text_; }
        // The text as laid out, drawn kMargin from the edges of the view's
        // content.
        const juce::TextLayout& Layout() const { return layout_; }
        juce::Viewport& View() { return view_; }
        static constexpr float kFontHeight = 14.0f;
        static constexpr int kMargin = 8;

    private:
        class TextArea : public juce::Component {
        public:
            explicit TextArea(const juce::TextLayout& layout) : layout_(layout) {}
            void paint(juce::Graphics& g) override;

        private:
            const juce::TextLayout& layout_;
        };
        std::string text_;
        juce::TextLayout layout_;
        TextArea area_{layout_};
        juce::Viewport view_;
    };

    void Detach();
    void Attach(void* parentWindow);
    void SetNotice(const std::string& text);

    ScalableWrapperComponent* wrapper = nullptr;
    NoticeComponent* notice = nullptr;
    std::string noticeText;
    qvn::LuaComponent* luaComponent = nullptr;
    lua_State* luaState = nullptr;
    MutexHandle luaLock = nullptr;

private:
    // The component's timer rests while the editor is closed: nobody runs
    // the message queue then, and its messages would only pile up.
    bool timerResting_ = false;
};
