// The Lua component: its size and scale, the libraries the first component of
// a state installs, the order of its shutdown callbacks, the events that
// reach the script's callbacks, the script timer's catch-up, and the font and
// bitmap objects.
#include <new>

#include "gui_test_support.h"
#include "juce_gui/platform_gui.h"

using namespace guitest;

namespace {

// Builds real components on a Lua state that the fixture owns, calls their JUCE handlers directly
// without a window, and reads back what the script saw. Record installs logging callbacks, a
// handler or the component's lifetime makes them run, and Log returns the calls in order. State,
// lock and log outlive a component made with Make, so a test can still ask the state questions
// after destroying the component. Record must come before the action under test, because it also
// empties the log.
class LuaComponentTest : public testing::Test {
protected:
    std::unique_ptr<qvn::LuaComponent> Make(int width, int height, float scale = 1.0f) {
        return std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, width, height, scale, lua.L, false,
                                                   lua.lock);
    }
    // Records every callback call into the global `log`.
    void Record(const std::vector<std::string>& names) {
        // The log starts afresh, but an existing callbacks table is kept, so callbacks set earlier
        // under other names stay in place. An entry is the callback's name followed by its
        // arguments: onMouseUp(1, 2) becomes "onMouseUp 1 2". Counting with select('#') records
        // nil arguments too, even trailing ones.
        std::string code = "log = {} callbacks = callbacks or {} ";
        for (const std::string& n : names)
            code += "callbacks." + n + " = function(...) local a = {'" + n +
                    "'} for i = 1, select('#', ...) do a[#a + 1] = tostring((select(i, ...))) end "
                    "log[#log + 1] = table.concat(a, ' ') end ";
        // A failed ASSERT leaves only this helper, not the test that called it; the test runs on
        // with the failure recorded.
        ASSERT_EQ(lua.Run(code), "");
    }
    std::string Log() { return lua.Eval("table.concat(log, '; ')"); }

    // The same component is both the event's target and its originator, and the press position
    // equals the current position, so the coordinates reach the handler untranslated and the event
    // does not count as a drag.
    juce::MouseEvent Mouse(qvn::LuaComponent& c, int x, int y, juce::ModifierKeys mods, int clicks = 1) {
        const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0, 0, 0, 0, &c, &c,
                                juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), clicks, false);
    }

    // Declared before the Lua state because members are destroyed in reverse order: JUCE is still
    // up while the state goes and its remaining objects are finalized.
    juce::ScopedJuceInitialiser_GUI juce_;
    ScriptState lua;
};

}  // namespace

// The cases show that the script is asked for a size only when both arguments are 0. With one
// usable argument the other becomes 200: 0x300 gives 200x300 and an empty log. A script answer of
// 900, 0 keeps the 900 and replaces the 0 by 200. When the size callback fails, both sides become
// 200 and getScaleFactor is not called.
TEST_F(LuaComponentTest, SizeComesFromArgumentsThenFromTheScript) {
    struct Case {
        int width, height;
        const char* script;
        int expectedW, expectedH;
        const char* expectedLog;
    } cases[] = {
        {0, 300, "return 640, 480", 200, 300, ""},
        {0, 0, "return 900, 0", 900, 200, "getInitialWindowSize; getScaleFactor"},
        {-5, 10, "return 640, 480", 200, 10, ""},
        {0, 0, "error('no size')", 200, 200, "getInitialWindowSize"},
        {320, 240, "return 640, 480", 320, 240, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(lua.Run(std::string("log = {} callbacks = {} "
                                      "callbacks.getInitialWindowSize = function() log[#log + 1] = 'getInitialWindowSize' ") +
                          c.script +
                          " end callbacks.getScaleFactor = function() log[#log + 1] = 'getScaleFactor' return 3 end"),
                  "");
        // Removes the mark that the previous case's component left in the registry, so each case
        // starts as if the state had never had a component.
        ASSERT_EQ(lua.Run("debug.getregistry().LuaComponentInitialized = nil"), "");
        auto component = Make(c.width, c.height, 1.0f);
        EXPECT_EQ(component->getWidth(), c.expectedW) << c.width << "x" << c.height;
        EXPECT_EQ(component->getHeight(), c.expectedH) << c.width << "x" << c.height;
        EXPECT_EQ(Log(), c.expectedLog);
        // Whatever getScaleFactor answers, the argument decides.
        EXPECT_FLOAT_EQ(component->scale(), 1.0f);
    }
}

// The requested scale is adjusted per axis until the scaled size is a whole number of pixels. 333
// * 1.5 = 499.5 rounds to 500, so scaleX is 500/333, while 200 * 1.5 = 300 is already whole and
// scaleY stays 1.5.
TEST_F(LuaComponentTest, ScaleGivesWholePixelsOnEachAxis) {
    auto component = Make(333, 200, 1.5f);
    EXPECT_FLOAT_EQ(component->scaleX(), 500.0f / 333.0f);
    EXPECT_EQ(static_cast<int>(component->scaleX() * component->canonicalWidth() + 0.5f), 500);
    EXPECT_FLOAT_EQ(component->scaleY(), 1.5f);
    component->setScaleFactor(1.5f);
    component->setSize(301, 200);
    // The scale has to be set again after the resize, since without a windowSizeChanged callback a
    // new size keeps the old scale. Now 301 * 1.5 = 451.5 rounds to 452.
    component->setScaleFactor(1.5f);
    EXPECT_FLOAT_EQ(component->scaleX(), 452.0f / 301.0f);
    EXPECT_EQ(component->getTransform().mat00, component->scaleX());
}

TEST_F(LuaComponentTest, FirstComponentInstallsOnceAndRunsTheOnlyTimer) {
    auto first = Make(100, 100);
    EXPECT_EQ(lua.Eval("type(platformGUI.redraw)"), "function");
    EXPECT_EQ(lua.Eval("type(platformGUI.getTextWidth)"), "function");
    EXPECT_EQ(lua.Eval("debug.getregistry().LuaComponentInitialized"), "true");
    EXPECT_TRUE(first->isTimerRunning());
    EXPECT_TRUE(static_cast<bool>(first->getProperties()["qvn_is_lua_component"]));
    // The marker would be lost if the second component built the platformGUI table anew.
    ASSERT_EQ(lua.Run("platformGUI.marker = 1"), "");
    auto second = Make(50, 50);
    EXPECT_EQ(lua.Eval("platformGUI.marker"), "1");
    EXPECT_FALSE(second->isTimerRunning());
    ASSERT_EQ(lua.Run("main = platformGUI.getMainComponentRef()"), "");
    // Outside any callback the current component is the main one, even though another was created
    // after it.
    EXPECT_EQ(lua.Eval("main == platformGUI.getComponentRef()"), "true");
}

// The plug-in's state outlives its editor: once the editor is gone the
// state points at nothing of it, and the next editor is its main component,
// with the timer, the one the scripts' calls reach.
TEST_F(LuaComponentTest, TheNextComponentAfterTheMainIsGoneBecomesTheMain) {
    auto first = Make(100, 100, 1.0f);
    first.reset();
    // The registry slots hold a null pointer rather than being erased; an erased slot would print
    // as plain "nil".
    EXPECT_EQ(lua.Eval("debug.getregistry().LuaMainComponent"), "userdata: (nil)");
    EXPECT_EQ(lua.Eval("debug.getregistry().LuaCurrentComponent"), "userdata: (nil)");
    EXPECT_EQ(lua.Eval("select(2, pcall(platformGUI.getScaling))"), "No GUI is associated to this Lua state.");

    ASSERT_EQ(lua.Run("platformGUI.marker = 1"), "");
    // The scale differs from the first component's 1.0, so the getScaling answers below tell which
    // component the call reached.
    auto next = Make(100, 100, 1.5f);
    EXPECT_EQ(lua.Eval("platformGUI.marker"), "1");  // registered once
    EXPECT_TRUE(next->isTimerRunning());
    EXPECT_EQ(lua.Eval("platformGUI.getScaling()"), "1.5");
    EXPECT_EQ(lua.Eval("platformGUI.getMainComponentRef() == platformGUI.getComponentRef()"), "true");
    auto another = Make(50, 50);
    EXPECT_FALSE(another->isTimerRunning());
    EXPECT_EQ(lua.Eval("platformGUI.getScaling()"), "1.5");
}

TEST_F(LuaComponentTest, ShutdownCallbacksComeInOrder) {
    // The main component of an external state (the plug-in's editor).
    Record({"onComponentCreated", "onComponentDeleted", "ky2CloseModalWindows", "willCloseGUI", "willClose"});
    // Created after Record, so that the callback made during construction is already logged.
    auto component = Make(100, 100);
    // Kept only as an address to ask isDestroyed about; it must not be dereferenced after the
    // reset.
    const void* address = component.get();
    EXPECT_EQ(Log().rfind("onComponentCreated", 0), 0u);
    ASSERT_EQ(lua.Run("log = {}"), "");
    component.reset();
    // The name has 18 characters; the 19th, a space, shows that the callback was given an
    // argument.
    EXPECT_EQ(Log().substr(0, 19), "onComponentDeleted ");
    EXPECT_NE(Log().find("; ky2CloseModalWindows; willCloseGUI; ky2CloseModalWindows"), std::string::npos) << Log();
    // The semicolon keeps this search from matching the willCloseGUI entry, which begins with the
    // same letters.
    EXPECT_EQ(Log().find("willClose;"), std::string::npos);
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(address));
    EXPECT_EQ(lua.Eval("debug.getregistry().LuaMainComponent"), "userdata: (nil)");

    // A component with its own state: willClose, and no willCloseGUI.
    juce::TemporaryFile boot(".lua");
    // This log dies with the component's own state, so the callbacks also write their names to
    // standard error, where the test can read them after the destructor has run.
    ASSERT_TRUE(boot.getFile().replaceWithText(
        "log = {} callbacks = {} for _, n in ipairs{'onComponentDeleted', 'ky2CloseModalWindows', 'willCloseGUI', "
        "'willClose'} do callbacks[n] = function() log[#log + 1] = n io.stderr:write(n, ';') end end"));
    testing::internal::CaptureStderr();
    {
        // Passing neither a state nor a lock makes the component create its own state. The
        // enclosing block ends its life before the captured output is read.
        qvn::LuaComponent own(boot.getFile().getFullPathName().toRawUTF8(), "", nullptr, 10, 10, 1.0f, nullptr, false,
                              nullptr);
        EXPECT_TRUE(own.ownsLuaState());
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "onComponentDeleted;willClose;ky2CloseModalWindows;ky2CloseModalWindows;"),
              std::string::npos);
}

// Placement new forces the second component onto the first one's address, which the heap would do
// only by chance. Destroyed components are known by address, so constructing a new one there has
// to clear the old entry. The destructors are called by hand because the storage is a plain array.
TEST_F(LuaComponentTest, ANewComponentAtADestroyedAddressIsLive) {
    alignas(qvn::LuaComponent) unsigned char storage[sizeof(qvn::LuaComponent)];
    auto* a = new (storage) qvn::LuaComponent(nullptr, nullptr, nullptr, 10, 10, 1.0f, lua.L, true, lua.lock);
    a->~LuaComponent();
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(storage));
    auto* b = new (storage) qvn::LuaComponent(nullptr, nullptr, nullptr, 10, 10, 1.0f, lua.L, true, lua.lock);
    EXPECT_FALSE(qvn::LuaComponent::isDestroyed(storage));
    b->~LuaComponent();
}

TEST_F(LuaComponentTest, LockRulesAreReported) {
    ScriptState bare;
    {
        ScopedMutexLock hold(bare.lock);
    }
    // The test owns this state and closes it only after the component using it has left its block.
    lua_State* unlocked = NewLuaState(nullptr);
    OpenLuaLibraries(unlocked);
    testing::internal::CaptureStderr();
    {
        qvn::LuaComponent c(nullptr, nullptr, nullptr, 10, 10, 1.0f, unlocked, true, nullptr);
        EXPECT_EQ(c.luaLock(), nullptr);
    }
    {
        // The lock offered without a state is reported and not adopted: the component ends up with
        // a different one.
        qvn::LuaComponent c(nullptr, nullptr, nullptr, 10, 10, 1.0f, nullptr, true, bare.lock);
        EXPECT_NE(c.luaLock(), bare.lock);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    CloseLuaState(unlocked);
    EXPECT_NE(errors.find("ERROR: LuaComponent created with an external Lua state, but no lock was provided."),
              std::string::npos);
    EXPECT_NE(errors.find("ERROR: LuaComponent created with no external Lua state, but a Lua lock was provided."),
              std::string::npos);
}

// After the position a press reports button, click count and four modifier flags, shift first and
// ctrl second. Ctrl also sets the fourth flag, as JUCE's command modifier is the same bit as ctrl
// outside macOS. The middle button reaches neither callback, and enter and exit both arrive as
// onMouseMove, without button or clicks.
TEST_F(LuaComponentTest, MouseEventsReachTheScriptWithButtonsAndModifiers) {
    auto c = Make(200, 200);
    Record({"onMouseDown", "onMouseUp", "onMouseMove", "onMouseWheel"});
    using M = juce::ModifierKeys;
    c->mouseDown(Mouse(*c, 10, 20, M(M::leftButtonModifier | M::shiftModifier)));
    c->mouseDown(Mouse(*c, 11, 21, M(M::rightButtonModifier | M::ctrlModifier), 2));
    c->mouseDown(Mouse(*c, 12, 22, M(M::middleButtonModifier)));
    c->mouseUp(Mouse(*c, 12, 22, M(M::middleButtonModifier)));
    c->mouseEnter(Mouse(*c, 1, 2, M()));
    c->mouseExit(Mouse(*c, 3, 4, M()));
    EXPECT_EQ(Log(),
              "onMouseDown 10 20 1 1 true false false false; "
              "onMouseDown 11 21 2 2 false true false true; "
              "onMouseMove 1 2 false false false false; onMouseMove 3 4 false false false false");

    ASSERT_EQ(lua.Run("log = {}"), "");
    // The braces zero every member, so only the vertical movement is set: 0.25 reaches the script
    // as 32, after a horizontal 0.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.25f;
    c->mouseWheelMove(Mouse(*c, 5, 6, M()), wheel);
    EXPECT_EQ(Log(), "onMouseWheel 5 6 0 32 false false false false false");
}

TEST_F(LuaComponentTest, KeysFocusAndResizeReachTheScript) {
    auto c = Make(200, 200);
    Record({"onFocusGained", "onFocusLost", "windowSizeChanged"});
    // Written by hand because Record's callbacks return nothing, and here the return value
    // matters: it becomes the result of keyPressed, true for F5 alone.
    ASSERT_EQ(lua.Run("callbacks.onKeyPressed = function(text, name, shift) "
                      "log[#log + 1] = tostring(text) .. ' ' .. tostring(name) .. ' ' .. tostring(shift) "
                      "return name == 'F5' end"),
              "");
    EXPECT_TRUE(c->keyPressed(juce::KeyPress(juce::KeyPress::F5Key)));
    EXPECT_FALSE(c->keyPressed(juce::KeyPress('A', juce::ModifierKeys(), 'a')));
    EXPECT_FALSE(c->keyPressed(juce::KeyPress('A', juce::ModifierKeys::shiftModifier, 'A')));
    // A code with neither text nor a known name still reaches the script, with nil for both. The
    // number pad key below has a name but no text.
    EXPECT_FALSE(c->keyPressed(juce::KeyPress(0x10100)));
    EXPECT_FALSE(c->keyPressed(juce::KeyPress(juce::KeyPress::numberPad3)));
    c->focusGained(juce::Component::focusChangedDirectly);
    c->focusLost(juce::Component::focusChangedDirectly);
    c->setSize(300, 150);
    EXPECT_EQ(Log(),
              "nil F5 false; a A false; A A true; nil nil false; nil numberPad3 false; onFocusGained; onFocusLost; "
              "windowSizeChanged 300 150");
    EXPECT_FLOAT_EQ(c->canonicalWidth(), 300.0f);

    // A failing key callback answers "not handled" and prints its error.
    ASSERT_EQ(lua.Run("callbacks.onKeyPressed = function() error('key broke') end"), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c->keyPressed(juce::KeyPress(juce::KeyPress::F5Key)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("key broke"), std::string::npos);
}

TEST_F(LuaComponentTest, ResizeWithoutScriptCallbackKeepsTheScale) {
    auto c = Make(200, 100, 2.0f);
    const float before = c->scaleX();
    c->setSize(333, 100);
    EXPECT_FLOAT_EQ(c->canonicalWidth(), 333.0f);
    EXPECT_FLOAT_EQ(c->scaleX(), before);
    // With a windowSizeChanged callback present, a resize derives the scale again for the new
    // width: 301 * 2 = 602 pixels.
    ASSERT_EQ(lua.Run("callbacks = {windowSizeChanged = function() end}"), "");
    c->setSize(301, 100);
    EXPECT_FLOAT_EQ(c->scaleX(), 602.0f / 301.0f);
}

// The numbers follow from an interval of 33.33 ms. At 210 six calls are due but four run, leaving
// 210 - 133.33 = 76.67. At 220 the lag is 86.67, so two run and 20 remains; at 240 it is 40, so
// one runs. Lag beyond the cap is carried over, not dropped: by 300 nine calls have been made,
// exactly 300 / 33.33.
TEST_F(LuaComponentTest, TimerCatchesUpAtMostFourCallsATick) {
    auto c = Make(100, 100);
    c->stopTimer();  // ticks come from the test
    double now = 0;
    // The clock reads the local variable by reference, so assigning to now moves the component's
    // time.
    c->setClock([&now] { return now; });
    ASSERT_EQ(lua.Run("calls = 0 callbacks = {onTimer = function() calls = calls + 1 end}"), "");
    struct Tick {
        double at;
        int calls;
    } ticks[] = {{210, 4}, {220, 2}, {240, 1}, {270, 1}, {300, 1}, {305, 0}};
    int total = 0;
    for (const Tick& t : ticks) {
        now = t.at;
        c->timerCallback();
        total += t.calls;
        EXPECT_EQ(lua.Eval("calls"), std::to_string(total)) << "tick at " << t.at;
        if (t.at == 210) {
            EXPECT_NEAR(c->timerLag(), 76.67, 0.01);
        }
    }
    // Errors are printed and the next call still happens.
    ASSERT_EQ(lua.Run("calls = 0 callbacks.onTimer = function() calls = calls + 1 error('tick broke') end"), "");
    now = 500;
    testing::internal::CaptureStderr();
    c->timerCallback();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tick broke"), std::string::npos);
    // The counter rises before the error, so failed calls count too. At 500 the lag is 200, six
    // calls' worth, and the cap of four applies again; an error does not end the catch-up.
    EXPECT_EQ(lua.Eval("calls"), "4");
    // A stopped script timer calls nothing.
    ASSERT_EQ(lua.Run("platformGUI.setTimerInterval(0) calls = 0"), "");
    now = 900;
    c->timerCallback();
    EXPECT_EQ(lua.Eval("calls"), "0");
}

TEST_F(LuaComponentTest, DeferredCallRunsAfterTheNextMouseUpEvenWhenItDeletesTheComponent) {
    // Ownership is released because the deferred function deletes the component; a unique_ptr
    // would delete it a second time.
    auto* c = Make(100, 100).release();
    Record({"onMouseUp"});
    struct Target {
        qvn::LuaComponent* component;
        int runs = 0;
    } target{c};
    juce::Component dialog;
    c->setRunningModalDialog(&dialog);
    // The function captures nothing and gets its data through the pointer, so target has to stay
    // alive until the call has run.
    c->deferCall(
        [](void* p) {
            auto* t = static_cast<Target*>(p);
            ++t->runs;
            delete t->component;
        },
        &target);
    EXPECT_EQ(target.runs, 0);
    using M = juce::ModifierKeys;
    // The component is deleted inside its own mouseUp. From here on c is only an address, and the
    // log can still be read because the state belongs to the fixture.
    c->mouseUp(Mouse(*c, 1, 1, M(M::leftButtonModifier)));
    EXPECT_EQ(target.runs, 1);
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(c));
    EXPECT_EQ(Log(), "onMouseUp 1 1 1 1 false false false false");
}

TEST_F(LuaComponentTest, FontAndBitmapObjects) {
    auto c = Make(100, 100);
    ASSERT_EQ(lua.Run("f = platformGUI.createFont(1, 0, 14.5)"), "");
    // The line height is the exact height rounded up to whole units, 14.5 to 15.
    EXPECT_EQ(lua.Eval("f:LineHeight()"), "15");
    EXPECT_EQ(lua.Eval("f:ExactHeight()"), "14.5");
    // A number as text measures 0 here, whereas getMultiTextWidth converts numbers in its list and
    // measures 3 like '3'.
    EXPECT_EQ(lua.Eval("platformGUI.getTextWidth{text = 5, font = f}"), "0");
    EXPECT_EQ(lua.Eval("#platformGUI.getMultiTextWidth{font = f, text = {'a', 'bb', 3}}"), "3");
    EXPECT_EQ(lua.Eval("platformGUI.getMultiTextWidth{font = f, text = {'3'}}[1] == "
                       "platformGUI.getMultiTextWidth{font = f, text = {3}}[1]"),
              "true");
    // Widths are compared with each other, not with fixed values, since they depend on the fonts
    // installed.
    EXPECT_EQ(lua.Eval("platformGUI.getTextWidth{text = 'bb', font = f} > platformGUI.getTextWidth{text = 'a', font = f}"),
              "true");
    EXPECT_EQ(lua.Eval("#platformGUI.getMultiTextWidth{font = 1, text = {'a'}}"), "0");
    EXPECT_NE(lua.Run("platformGUI.getTextWidth{text = 'a', font = io.stdout}").find("LuaComponent.font"),
              std::string::npos);
    EXPECT_NE(lua.Run("platformGUI.createFont(4)").find("expected integer between 1 and 3, or string"),
              std::string::npos);
    // The flags 1, 2 and 4 add up to 7 at most, so 8 is the first value outside the range.
    EXPECT_NE(lua.Run("platformGUI.createFont(1, 8)").find("expected a combination of style flags 0, 1, 2 and 4"),
              std::string::npos);
    EXPECT_EQ(lua.Eval("platformGUI.createFont(2):ExactHeight()"), "15");

    {
        // The stack is used directly here, so the state's lock must be held; the block lets go of
        // it before the script runs again. Each push leaves one value, which lua_setglobal takes
        // off.
        ScopedMutexLock hold(lua.lock);
        qvn::PushBitmap(lua.L, juce::Image(juce::Image::ARGB, 200, 100, true));
        lua_setglobal(lua.L, "b");
        qvn::PushBitmap(lua.L, juce::Image());
        lua_setglobal(lua.L, "empty");
        qvn::PushPlatformImage(lua.L, juce::Image(juce::Image::ARGB, 30, 20, true));
        lua_setglobal(lua.L, "p");
    }
    EXPECT_EQ(lua.Eval("b:Scaling()"), "1");
    ASSERT_EQ(lua.Run("b:SetScaling(0.5)"), "");
    EXPECT_EQ(lua.Eval("b:Width() .. ' ' .. b:Height() .. ' ' .. b:Scaling()"), "100 50 0.5");
    // Scaling applies to the image's own size and does not accumulate: 200 * 0.3 = 60, where the
    // already halved width would give 30.
    ASSERT_EQ(lua.Run("b:SetScaling(0.3)"), "");
    EXPECT_EQ(lua.Eval("b:Width()"), "60");
    EXPECT_EQ(lua.Eval("empty:Width()"), "0");  // an image of size 0
    EXPECT_EQ(lua.Eval("p.Width .. ' ' .. p.Height"), "30 20");
    EXPECT_NE(lua.Run("p.Width = 3").find("read-only"), std::string::npos);
    // Called with a dot, the method gets the font as its self argument, and has to reject a
    // userdata of another type.
    EXPECT_NE(lua.Run("b.Width(f)").find("LuaComponent.bitmap"), std::string::npos);
    // Drops the last references and collects at once, so the finalizers run while the component
    // and JUCE still exist.
    ASSERT_EQ(lua.Run("b, empty, p, f = nil collectgarbage()"), "");
}

int Throws(lua_State*) { throw std::runtime_error("no memory"); }

TEST_F(LuaComponentTest, LibraryFunctionsTurnExceptionsIntoScriptErrors) {
    auto c = Make(10, 10);
    {
        ScopedMutexLock hold(lua.lock);
        // The wrapped function is a template argument, so each wrapper is an ordinary C function
        // for Lua. It has to catch the exception before it can unwind through Lua's own frames.
        lua_pushcfunction(lua.L, qvn::ProtectedCFunction<Throws>);
        lua_setglobal(lua.L, "throws");
    }
    EXPECT_NE(lua.Run("throws()").find("no memory"), std::string::npos);
    // The state is whole afterwards, and a script callback that hits it
    // reports an error instead of letting the exception reach JUCE.
    ASSERT_EQ(lua.Run("callbacks = {onMouseDown = function() throws() end}"), "");
    testing::internal::CaptureStderr();
    c->mouseDown(Mouse(*c, 1, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no memory"), std::string::npos);
    // A plain evaluation shows that the state still works after the error inside the callback.
    EXPECT_EQ(lua.Eval("1 + 1"), "2");
}
