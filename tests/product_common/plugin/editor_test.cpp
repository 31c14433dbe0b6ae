// The editor hook, the `controller` library it registers, and the `host`
// library the scripts reach the host through.
#include "plugin_test_support.h"
#include "product_common/controller_library.h"
#include "product_common/plugin_editor.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

using namespace plugintest;
using namespace vst2;

namespace {

// Asks for the size the way a host does. The plugin hands back a pointer to its own rectangle,
// which is copied here so that a later resize does not alter the result.
ERect Rect(GenericVSTPlugin* p) {
    ERect* r = nullptr;
    AEffect* e = p->getAeffect();
    EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &r, 0.0f), 1);
    return r ? *r : ERect{};
}

class Editor : public PluginTest {
protected:
    // The editor's interface side and its channels, without a display also
    // where one is set (the window handed in below is no window).
    xj3test::ScopedEnv noDisplay_{"DISPLAY", std::nullopt};
    // Gives null when no editor is attached or it is of another type.
    GenericVSTPluginEditor* Ed() { return dynamic_cast<GenericVSTPluginEditor*>(plugin->getEditor()); }
    // The address of a local integer stands in for the parent window, and it is gone once this
    // returns.
    void OpenEditor() {
        int window = 0;
        ASSERT_EQ(Dispatch(effEditOpen, 0, 0, &window), 1);
    }
    // Waits until a Lua expression is true (the controller's thread makes it so).
    testing::AssertionResult WaitFor(const std::string& expression) {
        return xj3test::WaitUntil(expression, [&] { return Eval(expression) == "true"; });
    }
};

}  // namespace

TEST_F(Editor, SizeComesFromTheScriptsWithDefaultsForMissingValues) {
    // Width and height are the unscaled sizes; the rectangle reported to the host is multiplied by
    // the scale. A fraction in a size is cut off, so 640.9 gives 640.
    struct Case {
        const char* callbacks;
        int width, height;
        float scale;
    } cases[] = {
        {"", 200, 200, 1.0f},
        {"callbacks.getInitialWindowSize = function() return 640 end", 640, 200, 1.0f},
        {"callbacks.getInitialWindowSize = function() return 640.9, 480 end "
         "callbacks.getScaleFactor = function() return 1.5 end",
         640, 480, 1.5f},
        {"callbacks.getScaleFactor = function() return 0 end", 200, 200, 1.0f},
        {"callbacks.getScaleFactor = function() return -2 end", 200, 200, 1.0f},
        {"callbacks.getScaleFactor = function() return 0/0 end", 200, 200, 1.0f},
        {"callbacks.getInitialWindowSize = function() error('broken') end", 200, 200, 1.0f},
    };
    // The script has to be in place before Open, which loads it anew for each case. Scales of 0,
    // -2 and NaN fall back to 1, and a callback that raises an error leaves the default size.
    for (const Case& c : cases) {
        WriteScript("synth_controller", std::string("callbacks = {} ") + c.callbacks);
        // One case raises a script error on purpose, so output printed during loading is
        // swallowed.
        testing::internal::CaptureStdout();
        Open();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Ed()->Width(), c.width) << c.callbacks;
        EXPECT_EQ(Ed()->Height(), c.height) << c.callbacks;
        EXPECT_FLOAT_EQ(Ed()->Scale(), c.scale) << c.callbacks;
        const ERect r = Rect(plugin);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.left, 0);
        // Adding 0.5 before the cut rounds to the nearest pixel: 640 * 1.5 gives 960 and 480 * 1.5
        // gives 720.
        EXPECT_EQ(r.right, static_cast<int>(c.width * c.scale + 0.5f)) << c.callbacks;
        EXPECT_EQ(r.bottom, static_cast<int>(c.height * c.scale + 0.5f)) << c.callbacks;
    }
}

TEST_F(Editor, OpenCloseOpenInitialisesTheInterfaceSideOnce) {
    WriteScript("synth_controller", R"(
        callbacks = {}
        inits, parameterInits = 0, 0
        callbacks.initMultiParameterController = function(c) inits = inits + 1; lastController = c end
        callbacks.initParameters = function() parameterInits = parameterInits + 1 end)");
    Open();
    EXPECT_EQ(Eval("inits"), "1");  // the synth side's controller
    EXPECT_FALSE(Ed()->Initialized());
    EXPECT_FALSE(Ed()->isOpen());

    OpenEditor();
    EXPECT_TRUE(Ed()->isOpen());
    QvnMultiParameterController* gui = Ed()->GuiParameters();
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->GuiSide());
    // The GUI side gets a controller of its own, so the callback runs a second time on the first
    // opening.
    EXPECT_EQ(Eval("inits"), "2");
    EXPECT_EQ(Eval("parameterInits"), "1");
    EXPECT_EQ(Eval("type(host.resizeWindow)"), "function");

    Dispatch(effEditClose);
    EXPECT_FALSE(Ed()->isOpen());
    OpenEditor();
    EXPECT_TRUE(Ed()->isOpen());
    // Closing keeps the GUI controller, so reopening finds the same object and the init callbacks
    // do not run again. Script state built on that controller therefore stays valid.
    EXPECT_EQ(Ed()->GuiParameters(), gui);
    EXPECT_EQ(Eval("inits"), "2");
    EXPECT_EQ(Eval("parameterInits"), "1");
    EXPECT_EQ(Dispatch(effEditIdle), 0);
}

TEST_F(Editor, ControllerLibraryReportsEditsToTheHostAndChecksItsArguments) {
    g_exported = 3;
    Open();
    OpenEditor();
    // Scripts count parameters from 1 and the host from 0, so setParameter(2, ...) arrives at the
    // host as index 1. The call with an extra argument and the one with a negative index do
    // nothing and raise no error.
    ASSERT_EQ(Lua(R"(
        changes = {}
        callbacks.parameterChanged = function(i, v) changes[#changes + 1] = i .. '=' .. v end
        controller.setParameter(2, 0.5)
        controller.setParameter(3, 0.25, 'extra')
        controller.setParameter(-4, 0.5)
        controller.beginParameterChange(1)
        controller.endParameterChange(1)
        noArgument = controller.getParameter()
        second = controller.getParameter(2)
        first = controller.getParameter(0)
        beyond = controller.getParameter(99))"),
              "");
    // One report in total proves that the two malformed calls were dropped.
    ASSERT_EQ(host.automations.size(), 1u);
    EXPECT_EQ(host.automations[0].first, 1);
    EXPECT_FLOAT_EQ(host.automations[0].second, 0.5f);
    EXPECT_FLOAT_EQ(plugin->getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(plugin->getParameter(2), 0.0f);
    // A missing or unknown index reads as 0 instead of raising an error.
    EXPECT_EQ(Eval("noArgument"), "0");
    EXPECT_EQ(Eval("second"), "0.5");
    EXPECT_EQ(Eval("beyond"), "0");

    // A value the host sets reaches the editor's parameterChanged on the next sync.
    plugin->setParameter(0, 0.75f);
    // The host's index 0 comes back to the script as parameter 1.
    ASSERT_EQ(Lua("controller.syncParameters()"), "");
    EXPECT_EQ(Eval("changes[#changes]"), "1=0.75");
}

TEST_F(Editor, MessagesCrossTheChannelInBothDirections) {
    // Both ends deliver to this one callback, so the table mixes both directions and its order
    // shows who received first.
    WriteScript("synth_controller", R"(
        callbacks = {}
        received = {}
        callbacks.dispatchGUIMessage = function(m) received[#received + 1] = m end)");
    Open();
    // Sent by the synth side before the editor exists: never delivered to it.
    ASSERT_EQ(Lua("qvnGUICommunicationInterface.send('early')"), "");
    OpenEditor();
    // Editor -> synth: the controller thread delivers it.
    ASSERT_EQ(Lua("controller.send('to synth') controller.send('') controller.send('a', 'b')"), "");
    // Delivery happens on another thread, so the check has to poll. It must finish before the next
    // send, or the positions in the table could swap.
    EXPECT_TRUE(WaitFor("received[1] == 'to synth'")) << Eval("received[1]");
    // Synth -> editor: delivered when the editor checks.
    ASSERT_EQ(Lua("qvnGUICommunicationInterface.send('to editor\\0!') controller.checkForIncomingMessages()"), "");
    // Nine characters, the zero byte and the exclamation mark make 11, so the message was not cut
    // at the zero.
    EXPECT_EQ(Eval("#received[2]"), "11");
    EXPECT_EQ(Eval("received[2]:sub(1, 9)"), "to editor");
    // Two entries in total: the early message, the empty one and the call with two arguments left
    // no trace.
    EXPECT_EQ(Eval("#received"), "2");
}

TEST_F(Editor, ScriptsNeverReachTheEditorsObjectsAfterItIsGone) {
    Open();
    OpenEditor();
    // Removes the editor while the Lua state and its controller table live on. The calls below
    // must then do nothing, without an error and without a report to the host.
    plugin->setEditor(nullptr);
    ASSERT_EQ(Lua("v = controller.getParameter(1) controller.setParameter(1, 0.5) controller.send('x')"), "");
    EXPECT_TRUE(host.automations.empty());
}

// The host's answer decides, with two exceptions: the vendor in the third case and a VST3 wrapper
// count as accepting even when the answer is 0.
TEST_F(Editor, ResizeWindowAsksTheHostAndKeepsTheRectangleOnlyWhenAccepted) {
    struct Case {
        const char* vendor;
        bool vst3;
        VstIntPtr hostAnswer;
        bool accepted;
    } cases[] = {
        {"Plain", false, 1, true},
        {"Plain", false, 0, false},
        {"Big Tolvarra Audio", false, 0, true},
        {"Plain", true, 0, true},
    };
    for (const Case& c : cases) {
        host.vendor = std::make_unique<std::string>(c.vendor);
        host.sizeWindowAnswer = c.hostAnswer;
        host.sizes.clear();
        Open();
        // The wrapper makes itself known by asking this canDo question, so merely sending the
        // query switches the plugin over.
        if (c.vst3) {
            char text[] = "qvnIsRunningOnVST3Wrapper";
            Dispatch(effCanDo, 0, 0, text);
        }
        testing::internal::CaptureStderr();
        ASSERT_EQ(Lua("accepted = host.resizeWindow(300, 150)"), "");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Eval("accepted"), c.accepted ? "true" : "false") << c.vendor << c.vst3 << c.hostAnswer;
        // The host is asked exactly once in every case, also where its answer is then overruled.
        ASSERT_EQ(host.sizes.size(), 1u);
        EXPECT_EQ(host.sizes[0], std::make_pair(300, 150));
        const ERect r = Rect(plugin);
        // After a refusal the rectangle stays at the default 200 by 200, so it still matches the
        // window the host shows.
        EXPECT_EQ(r.right, c.accepted ? 300 : 200);
        EXPECT_EQ(r.bottom, c.accepted ? 150 : 200);
    }
    EXPECT_NE(Lua("host.resizeWindow('wide', 1)"), "");
}

TEST_F(Editor, NksIsOffUnlessTheHostOffersIt) {
    Open();
    Dispatch(effOpen);
    ASSERT_EQ(Lua("callbacks.nksMainThreadCallback = function() error('not for a plain host') end"), "");
    EXPECT_EQ(Eval("host.supportsNKS()"), "false");
    // A complete, valid table, so that the silence checked below comes from the missing host
    // support and not from rejected input.
    std::string table = "t = {} for n = 1, 128 do t[n] = {'Red', 'Default', 'n'} end";
    ASSERT_EQ(Lua(table + " host.setNKSNoteInfo(t) host.setNKSNotePressed(60, true) host.requestNKSMainThreadCallback()"),
              "");
    EXPECT_TRUE(host.vendorCalls.empty());
    // The request is not even queued; otherwise the callback that raises an error could run later.
    EXPECT_EQ(plugin->NKS().Pending(), 0);
}

TEST_F(Editor, NksHostGetsNoteInfoAndOneCallbackPerTick) {
    // Has to be offered before effOpen, by which time the plugin must know whether to enable NKS.
    host.canDo.insert("NIMKPIVendorSpecificCallbacks");
    WriteScript("synth_controller", R"(
        callbacks = {}
        enabled, ticks = 0, 0
        callbacks.enableNKS = function() enabled = enabled + 1 end
        callbacks.nksMainThreadCallback = function() ticks = ticks + 1 end)");
    Open();
    Dispatch(effOpen);
    EXPECT_EQ(Eval("enabled"), "1");
    EXPECT_EQ(Eval("host.supportsNKS()"), "true");

    // Three requests within one period: the 500 ms tick calls the script once.
    ASSERT_EQ(Lua("for i = 1, 3 do host.requestNKSMainThreadCallback() end"), "");
    EXPECT_TRUE(WaitFor("ticks == 1"));
    // The tick has already used up the pending request, so running the callback by hand finds
    // nothing to do and the count stays at 1.
    plugin->NKS().RunMainThreadCallback();
    EXPECT_EQ(Eval("ticks"), "1");

    // The note is cut, not refused: 300 is 0x12C and its low byte is 0x2C. The string 'yes' counts
    // as true in Lua and is sent as 1.
    ASSERT_EQ(Lua("host.setNKSNotePressed(300, 'yes')"), "");
    ASSERT_EQ(host.vendorCalls.size(), 1u);
    EXPECT_EQ(host.vendorCalls[0].index, FourCharCode('K', 'I', 0, 0x13));
    EXPECT_EQ(host.vendorCalls[0].payload, std::string("\x2c\x01", 2));  // 300 cut to one byte

    host.vendorCalls.clear();
    const std::string name(200, 'N');
    ASSERT_EQ(Lua("t = {} for n = 1, 128 do t[n] = {'Cyan', 'Control', string.rep('N', 200)} end host.setNKSNoteInfo(t)"),
              "");
    // Three messages for each of the 128 notes: colour, then kind, then name. The first payload
    // byte is the note, counted from 0, so t[1] describes note 0.
    ASSERT_EQ(host.vendorCalls.size(), 384u);
    EXPECT_EQ(host.vendorCalls[0].index, FourCharCode('K', 'I', 0, 0x14));
    EXPECT_EQ(host.vendorCalls[0].payload, std::string("\x00\x09", 2));
    EXPECT_EQ(host.vendorCalls[1].index, FourCharCode('K', 'I', 0, 0x1B));
    EXPECT_EQ(host.vendorCalls[1].payload, std::string("\x00\x01", 2));
    const VendorCall& noteName = host.vendorCalls[383];
    EXPECT_EQ(noteName.index, FourCharCode('K', 'I', 0, 0x15));
    // One byte for the note, 128 for the name and one terminator make 130. The 200 characters of
    // the name are cut to fit.
    ASSERT_EQ(noteName.value, 130);
    EXPECT_EQ(static_cast<uint8_t>(noteName.payload[0]), 127);
    EXPECT_EQ(noteName.payload.substr(1, 128), std::string(128, 'N'));
    EXPECT_EQ(noteName.payload[129], '\0');

    // Type and length of the table are checked before anything is sent, but entries are checked on
    // the way. A bad colour in entry 6 therefore comes after 5 * 3 = 15 messages, and a bad name
    // in entry 1 after its colour and kind, which is 2.
    struct Bad {
        const char* setup;
        const char* message;
        size_t callsBefore;
    } bad[] = {
        {"t = {} for n = 1, 127 do t[n] = {'Red', 'Default', 'x'} end", "must have 128 entries", 0},
        {"t[6] = {'Mauve', 'Default', 'x'}", "invalid option 'Mauve'", 15},
        {"t = 'red'", "expected table", 0},
        {"t[1] = {'Red', 'Default', 7}", "must be a string", 2},
    };
    for (const Bad& b : bad) {
        // Starts each case from a valid table, because some setups change a single entry and would
        // otherwise inherit the damage of the case before.
        ASSERT_EQ(Lua("t = {} for n = 1, 128 do t[n] = {'Red', 'Default', 'x'} end"), "");
        ASSERT_EQ(Lua(b.setup), "");
        host.vendorCalls.clear();
        const std::string error = Lua("host.setNKSNoteInfo(t)");
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
        EXPECT_EQ(host.vendorCalls.size(), b.callsBefore) << b.message;
    }
}
