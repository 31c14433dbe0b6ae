#pragma once
// Shared helpers of the editor tests: JUCE's interface machinery for a test,
// a Lua state with its lock like the controller's, snapshots of components,
// and a real X11 window to host editors in and to take screenshots of.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/gui_api.h"
#include "juce_gui/lua_component.h"
#include "lua/boot.h"
#include "lua/lua_state.h"
#include "tests/support/juce_wait.h"

namespace guitest {

// A booted Lua state with a registered lock, as the controller's.
class ScriptState {
public:
    ScriptState() : L(NewLuaState(nullptr)), lock(MutexCreate()) {
        LuaSetLock(L, lock);
        OpenLuaLibraries(L);
    }
    ~ScriptState() {
        CloseLuaState(L);
        MutexDestroy(lock);
    }
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    // Runs a chunk under the lock; the error text, or "" when it ran.
    std::string Run(const std::string& code) {
        ScopedMutexLock hold(lock);
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            const char* m = lua_tostring(L, -1);
            error = m ? m : "?";
        }
        lua_settop(L, top);
        return error;
    }
    // The value of a Lua expression as text (tostring).
    std::string Eval(const std::string& expression) {
        ScopedMutexLock hold(lock);
        const int top = lua_gettop(L);
        std::string result = "<error>";
        const std::string code = "return tostring(" + expression + ")";
        if (luaL_loadstring(L, code.c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0 && lua_isstring(L, -1))
            result = lua_tostring(L, -1);
        lua_settop(L, top);
        return result;
    }

    lua_State* L;
    MutexHandle lock;
};

// Destroys an editor root at the end of a scope, also when a check failed.
struct RootGuard {
    QvnGUIImp* root;
    ~RootGuard() { QvnGUIDestroy(root); }
};

// What a component draws, at its own size (no scale transform).
inline juce::Image Snapshot(juce::Component& c) {
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        c.paintEntireComponent(g, true);
    }
    return image;
}

inline bool Near(juce::Colour a, juce::Colour b, int tolerance = 8) {
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

inline std::string Describe(juce::Colour c) { return c.toDisplayString(false).toStdString(); }

// True when a script's answer or error text contains `part`.
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Share of pixels of two same-sized images that differ by more than tolerance
// in any channel.
double DifferentShare(const juce::Image& a, const juce::Image& b, int tolerance);

// Saves a PNG under the build tree's screenshot folder; its path.
std::string SavePng(const juce::Image& image, const std::string& name);

// The waits of the editor tests: the shared ones, with JUCE's message loop
// run between two looks (tests/support/juce_wait.h).
using xj3test::DeliverPostedMessages;
using xj3test::WaitForEvents;
using xj3test::WhenReady;

// A screenshot of a component on the display against its own drawing (both
// saved as PNGs, name and name_expected): the share of differing pixels.
double ScreenVersusOwnDrawing(juce::Component& c, const std::string& name);
// Runs the message loop until the component's window is mapped (viewable).
testing::AssertionResult WaitUntilMapped(juce::Component& c);
// Runs the message loop until the toolkit has handled every event the
// window system sent the component's window so far, and so every event sent
// to the process's windows (one connection carries them all): keys pressed
// as the keyboard does included. The toolkit reads its connection when data
// arrives there; a key that a round trip of its own (a repaint) has already
// read stays queued until the next event comes, which this makes come (the
// component's window moved and back).
testing::AssertionResult DeliverWindowSystemEvents(juce::Component& c);
// Gives the component the keyboard focus and runs the message loop until it
// has it and its window holds the display's input focus: no late focus
// change of the window system comes after.
testing::AssertionResult GiveKeyboardFocus(juce::Component& c);
// True when the screen shows what the component draws itself (under 1 % of
// the pixels differ by more than 6 levels); nothing is saved.
bool ShownOnScreen(juce::Component& c);
// Runs the message loop until the screen shows what the component draws
// itself (under 1 % of the pixels differ by more than 6 levels): its window
// is mapped and painted. Both images are saved as PNGs (name, name_expected).
testing::AssertionResult WaitUntilShown(juce::Component& c, const std::string& name);
// Runs the message loop until `grab` matches `expected`: under `limit` of the
// pixels differ by more than `tolerance`. The last pair is saved as PNGs
// (name, name_expected) and the last grab handed back in `shot`.
testing::AssertionResult WaitUntilScreenMatches(const std::string& name, const std::function<juce::Image()>& grab,
                                                const juce::Image& expected, int tolerance, double limit,
                                                juce::Image* shot = nullptr);

// Whether what `grab` shows looks like the reference image committed with
// the tests, tests/juce_gui/reference/<name>.png (the machine's fonts drawn
// by the same code): runs `step` between two looks (JUCE's message loop when
// none is given) until under 1 % of the pixels differ by more than 24 levels;
// the last grab and the reference are saved as PNGs (name, name_expected).
// With XJ3_UPDATE_REFERENCES set in the environment the reference is written
// anew from the screen once it holds still, and the check passes: after an
// intended change of the look, run the tests once so, look at the new
// images and commit them.
testing::AssertionResult LooksLikeReference(const std::string& name, const std::function<juce::Image()>& grab,
                                            const std::function<void()>& step = {});

// Makes X errors reported instead of fatal, as a host does.
void InstallXErrorReporter();

// What the screen shows in an area (screen pixels).
juce::Image GrabScreen(juce::Rectangle<int> area);

// Where the display's pointer is (screen pixels).
juce::Point<int> PointerOnScreen();
// Moves the pointer as the mouse does (through the XTest extension).
void MovePointer(juce::Point<int> screen);
// Moves the pointer onto the component's middle until the toolkit finds the
// component under it (a new window takes its place on the screen first).
testing::AssertionResult PointAt(juce::Component& target);
// Presses or releases the left button as the mouse does.
void PressPointer(bool down);
// Presses and releases the Escape key as the keyboard does (to the window
// with the display's input focus).
void PressEscape();
// Presses and releases a key (an X keysym), with shift held when asked, as
// the keyboard does; TypeText types letters, digits, space, '-', '.', '/' and '\n' (Return).
void PressKey(unsigned long keysym, bool shift = false);
void TypeText(const std::string& text);
// Where the mapped top-level windows lie on the screen (a menu another
// program opens shows up as one more).
std::vector<juce::Rectangle<int>> MappedTopLevelWindows();
// Whether the display's input focus is on a window whose corner lies in
// `area` (screen pixels): another program's window that takes the keys.
bool InputFocusWithin(juce::Rectangle<int> area);
// Where a mapped top-level window of that size lies on the screen (a
// dialog of a fixed size: a bare display gives windows no frame); empty when
// there is none.
juce::Rectangle<int> TopLevelWindowSized(int width, int height);
// A drag with the left button from one screen point to another, in steps.
void DragPointer(juce::Point<int> from, juce::Point<int> to);

// A window of another program that takes dropped files, as a file manager
// does: it accepts every drag as a copy. Serve() handles what the display
// sent it (call it while waiting) and says whether a drop has arrived.
class DropTarget {
public:
    explicit DropTarget(juce::Rectangle<int> area);
    ~DropTarget();
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;
    bool Serve();

    std::vector<std::string> types;  // offered by the drag (the first three)
    std::string action;              // asked for by the latest position
    int positions = 0;               // positions heard
    std::string dropped;             // the dropped data

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A top-level X11 window of this test process: the "host's" parent window.
class TestWindow {
public:
    TestWindow(int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    void* Handle() const;  // the window id as a plug-in receives it
    juce::Image Grab();
    // Synthetic input through the XTest extension, in window coordinates.
    void MoveTo(int x, int y);
    void Button(int button, bool down);
    void Wheel(bool up);
    // Unmaps or maps the window again, as a host hides and shows its
    // plug-in window without closing the editor.
    void SetShown(bool shown);
    bool Valid() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The colour of the plug-in editor's title bar.
inline const juce::Colour kEditorTitleBar(0x3A, 0x36, 0x33);
// Runs `step` (the host's idle calls) until `titleBarPixel`, what the screen
// shows at a point of the editor's title bar, has the title bar's colour:
// the plug-in's editor is open and painted. A failure names the colour seen.
testing::AssertionResult WaitUntilEditorPainted(const std::function<juce::Colour()>& titleBarPixel,
                                                const std::function<void()>& step);
// The same for an editor in a test window; `at` lies on its title bar.
testing::AssertionResult WaitUntilEditorPainted(TestWindow& window, const std::function<void()>& step,
                                                juce::Point<int> at = {450, 3});

}  // namespace guitest
