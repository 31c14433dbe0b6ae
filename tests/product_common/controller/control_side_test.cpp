#include "product_common/gui_message_channel.h"
#include "lua/script_budget.h"
#include "tests/product_common/controller/controller_fixture.h"

using ctltest::ControllerTest;
using ctltest::ClockSteps;
using ctltest::g_now;
using ctltest::WaitFor;

TEST_F(ControllerTest, InitializeReadsTheSynthAndNeverResumedStaysSafe) {
    Start("callbacks.initialize = function() initialized = synth.getParameter(1) end");
    EXPECT_EQ(synth->initializeCount, 1);
    EXPECT_EQ(synth->rateSeen, 44100.0f);
    EXPECT_EQ(synth->codes.front(), kSpecialParameterController);
    EXPECT_FLOAT_EQ(params->values[1], 0.2f);  // exported values reach the parameter controller
    EXPECT_EQ(params->reported, 0);             // without being reported as automation
    EXPECT_EQ(Eval("initialized"), Eval("synth.getParameter(1)"));
    EXPECT_EQ(Eval("synth.isInSafeContext()"), "true");
    EXPECT_TRUE(Block(32));  // blocks are processed even so
    EXPECT_EQ(synth->processCount, 1);
    Resume();
    EXPECT_EQ(Eval("synth.isInSafeContext()"), "false");
    controller->Suspend();
    EXPECT_EQ(Eval("synth.isInSafeContext()"), "true");
}

TEST_F(ControllerTest, IdleClaimsTheSynthWhenNoBlocksArrive) {
    Start("callbacks.safe = function() safeRuns = (safeRuns or 0) + 1 end");
    Lua("synth.setDSPAtomicSlot(134, 1)");
    g_now += 0.4;
    controller->Idle();
    EXPECT_EQ(Eval("safeRuns"), "<nil>");
    g_now += 0.2;
    controller->Idle();
    EXPECT_EQ(Eval("safeRuns"), "1");
    EXPECT_EQ(controller->SafeWord(), 0);
}

TEST_F(ControllerTest, ControllerThreadCallsIdleAndStopsCleanly) {
    Start("callbacks.idle = function() idles = (idles or 0) + 1 end", true);
    EXPECT_TRUE(controller->ControllerThreadRunning());
    EXPECT_TRUE(WaitFor([&] { return Eval("idles") != "<nil>" && std::stoi(Eval("idles")) >= 2; }));
    Lua("synth.disableAutomaticSynthMonitor()");
    controller->InstanceWillClose();
    EXPECT_FALSE(controller->ControllerThreadRunning());
    EXPECT_EQ(synth->terminateCount, 1);
    controller->InstanceWillClose();  // a second close does nothing
    EXPECT_EQ(synth->terminateCount, 1);
}

TEST_F(ControllerTest, HungScriptIsReportedInterruptedAndJoined) {
    // A budget far beyond the stop's wait: the script still runs when the
    // instance closes.
    qvn::ScriptBudgets huge;
    huge.boot = huge.saveState = huge.restoreState = huge.call = 1'000'000'000'000ull;
    qvn::SetScriptBudgetsForTesting(huge);
    Start("callbacks.idle = function() hung = true; while true do end end\n"
          "callbacks.instanceWillClose = function() synth.specialRequest(77) end",
          true);
    controller->SetThreadStopTimeout(200);
    ASSERT_TRUE(WaitFor([&] {
        // The hung script holds the controller mutex; only peek.
        if (MutexTryLock(controller->ControllerMutex())) {
            MutexUnlock(controller->ControllerMutex());
            return false;
        }
        return true;
    }));
    testing::internal::CaptureStderr();
    controller->InstanceWillClose();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("controller thread did not end within 200 ms"), std::string::npos) << err;
    EXPECT_FALSE(controller->ControllerThreadRunning());
    EXPECT_EQ(synth->codes.back(), 77);  // the closing callback still ran
    EXPECT_EQ(synth->terminateCount, 1);
    qvn::SetScriptBudgetsForTesting({});
}

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Budgets small enough that a looping callback is stopped at once.
struct SmallCallBudget {
    SmallCallBudget() {
        qvn::ScriptBudgets b;
        b.boot = b.saveState = b.restoreState = 100'000'000;
        b.call = 100'000;
        qvn::SetScriptBudgetsForTesting(b);
    }
    ~SmallCallBudget() { qvn::SetScriptBudgetsForTesting({}); }
};

// A periodic callback that loops (and is stopped by its budget) on its first
// `loops` calls and counts every call in `calls`. The safe section runs when
// the idle tick asks for it, on every tick (no blocks arrive).
struct PeriodicCall {
    const char* name;
    const char* script;
};
const PeriodicCall kPeriodicCalls[] = {
    {"callbacks.idle", "callbacks.idle = function() calls = calls + 1 "
                       "if loops > 0 then loops = loops - 1 while true do end end end"},
    {"callbacks.safe", "callbacks.idle = function() synth.setDSPAtomicSlot(134, 1) end "
                       "callbacks.safe = function() calls = calls + 1 "
                       "if loops > 0 then loops = loops - 1 while true do end end end"},
};

}  // namespace

// A callback that ran past its budget once is paused, said so, and called on
// every tick again once the pause is over.
TEST_F(ControllerTest, APeriodicCallThatRanTooLongOnceIsCalledAgainAfterAPause) {
    const SmallCallBudget budget;
    for (const PeriodicCall& c : kPeriodicCalls) {
        SCOPED_TRACE(c.name);
        Start(std::string("calls = 0 loops = 1 ") + c.script);
        g_now = 2.0;  // past the half second the control side waits for blocks
        testing::internal::CaptureStderr();
        controller->Idle();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Has(err, std::string(c.name) + " ran past its budget; it is tried again in 1 s")) << err;
        EXPECT_FALSE(Has(err, "not called again")) << err;
        EXPECT_TRUE(Has(controller->Notice(), std::string(c.name) + " is tried again in 1 s")) << controller->Notice();
        ASSERT_EQ(Eval("calls"), "1");
        for (g_now = 2.1; g_now < 2.95; g_now += 0.1) controller->Idle();
        EXPECT_EQ(Eval("calls"), "1");  // paused
        for (int tick = 0; tick < 10; ++tick) {
            g_now += 0.032;
            controller->Idle();
        }
        EXPECT_EQ(Eval("calls"), "11");  // every tick after the pause
        EXPECT_FALSE(Has(controller->Notice(), "tried again")) << controller->Notice();
        controller.reset();
    }
}

// A callback that loops on every call is tried again after pauses that grow
// to 64 s: over an hour of ticks (every 32 ms, as the controller thread
// makes them) it costs the controller thread at most one budget per 64 s
// once the pauses have grown, and is never given up.
TEST_F(ControllerTest, APeriodicCallThatAlwaysLoopsTakesABoundedShareOfTheTicks) {
    const SmallCallBudget budget;
    for (const PeriodicCall& c : kPeriodicCalls) {
        SCOPED_TRACE(c.name);
        Start(std::string("calls = 0 loops = math.huge ") + c.script);
        testing::internal::CaptureStderr();
        const double start = 2.0, hour = 3600.0;
        int lastTenMinutes = 0;
        for (int tick = 0; tick * 0.032 < hour; ++tick) {
            g_now = start + tick * 0.032;
            if (tick * 0.032 >= hour - 600.0 && lastTenMinutes == 0) lastTenMinutes = std::stoi(Eval("calls"));
            controller->Idle();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const int calls = std::stoi(Eval("calls"));
        EXPECT_GE(calls, 50);                                // tried again all along
        EXPECT_LE(calls, static_cast<int>(hour / 64) + 8);  // the pauses grew: 1, 2, 4 ... 64 s
        EXPECT_LE(calls - lastTenMinutes, 10);               // and stay at 64 s
        EXPECT_TRUE(Has(err, "it is tried again in 64 s")) << err.substr(0, 2000);
        EXPECT_TRUE(Has(controller->Notice(), std::string(c.name) + " is tried again in 64 s")) << controller->Notice();
        controller.reset();
    }
}

TEST_F(ControllerTest, SaveStateResults) {
    struct Case {
        const char* script;
        std::string state;
        const char* error;
    };
    const Case cases[] = {
        {"", "", nullptr},
        {"callbacks.saveState = function() return 'abc\\0def' end", "abc", nullptr},
        {"callbacks.saveState = function() return 42 end", "42", nullptr},
        {"callbacks.saveState = function() return {} end", "",
         "Error in callbacks.saveState: it returned a value of type table instead of a string.\n"},
        {"callbacks.saveState = function() error('no way', 0) end", "", "Error in callbacks.saveState: no way\n"},
    };
    for (const Case& c : cases) {
        Start(c.script);
        testing::internal::CaptureStderr();
        EXPECT_EQ(controller->GetState(nullptr, 0), c.state.size()) << c.script;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.error) {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        }
        if (!c.state.empty()) {
            std::string small(c.state.size() - 1, '#');
            EXPECT_EQ(controller->GetState(small.data(), small.size()), 0u);
            EXPECT_EQ(small, std::string(c.state.size() - 1, '#'));
            std::string exact(c.state.size(), '#');
            EXPECT_EQ(controller->GetState(exact.data(), exact.size()), c.state.size());
            EXPECT_EQ(exact, c.state);
        }
        controller.reset();
    }
}

TEST_F(ControllerTest, RestoreStateGetsTheWholeBlobAndRunsInTheSafeContext) {
    Start("order = ''\n"
          "callbacks.restoreState = function(s) got = s; order = order .. 'r'; safeThen = synth.isInSafeContext() end\n"
          "callbacks.safe = function() order = order .. 's' end");
    EXPECT_FALSE(controller->SetState(nullptr, 5));
    EXPECT_FALSE(controller->SetState("x", 0));
    EXPECT_EQ(Eval("got"), "<nil>");

    Resume();
    // No blocks arrive: the restore claims the free synth itself.
    const std::string blob("a\0b", 3);
    EXPECT_TRUE(controller->SetState(blob.data(), blob.size()));
    EXPECT_EQ(Eval("#got"), "3");
    EXPECT_EQ(Eval("got == 'a\\0b'"), "true");
    EXPECT_EQ(Eval("safeThen"), "true");
    EXPECT_EQ(Eval("order"), "rs");
    EXPECT_EQ(controller->SafeWord(), 0);
    EXPECT_EQ(controller->SafeDepth(), 0);
    EXPECT_EQ(controller->StoredState(), blob);

    Lua("callbacks.restoreState = function() error('bad blob', 0) end");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(controller->SetState("zz", 2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in callbacks.restoreState: bad blob.\n"),
              std::string::npos);
    // A refused text (an error, or false returned) is not kept for the next rate change.
    Lua("callbacks.restoreState = function() return false end");
    EXPECT_FALSE(controller->SetState("yy", 2));
    EXPECT_EQ(controller->StoredState(), blob);
    Lua("callbacks.restoreState = nil");
    EXPECT_FALSE(controller->SetState("ww", 2));
    EXPECT_EQ(controller->StoredState(), blob);
}

// A load with no blocks arriving takes the free synth at once; a synth the
// audio thread does not give up fails the load with a message, and the
// state stays; so do suspend and resume, which keep their state.
TEST_F(ControllerTest, StateLoadsClaimTheSynthOrFailWithoutIt) {
    Start("callbacks.restoreState = function(s) got = s end");
    Resume();
    for (int i = 0; i < 4; ++i) Block();
    g_now += 1.0;  // the host stopped sending blocks a second ago
    {
        // Not a moment of the controller's clock spent waiting for a hand-over.
        const ClockSteps steps(0.5e-3);
        const double started = g_now;
        EXPECT_TRUE(controller->SetState("one", 3));
        EXPECT_LT(g_now - started, QvnSynthController::kShortestHandoverWait);
    }
    EXPECT_EQ(controller->LastHandoverWait(), 0.0);
    EXPECT_EQ(Eval("got"), "one");

    // A block that does not end: the synth stays with the audio thread.
    ASSERT_TRUE(controller->SetState("two", 3));
    synth->hang = true;
    const int before = synth->processCount.load();
    std::thread audio([&] { Block(); });
    ASSERT_TRUE(WaitFor([&] { return synth->processCount.load() > before; }));
    testing::internal::CaptureStderr();
    {
        const ClockSteps steps(0.5e-3);  // the hand-over's wait passes on the controller's clock
        EXPECT_FALSE(controller->SetState("three", 5));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    synth->hang = false;
    audio.join();
    EXPECT_NE(said.find("the state was not loaded"), std::string::npos) << said;
    EXPECT_EQ(Eval("got"), "two");
    EXPECT_EQ(controller->StoredState(), "two");
    EXPECT_EQ(controller->SafeDepth(), 0);
    EXPECT_EQ(controller->SafeWord(), 0);
}

// A state load waits for arriving blocks to hand the synth over for two of
// the host's periods, each the host's last block's frames (before the plug-in
// cut it into slices) over the rate: a host
// that holds its blocks through the load sends none, and the wait is its
// track's silence. Never shorter than 10 ms nor longer than 50 ms.
TEST_F(ControllerTest, TheHandOverWaitIsTwoPeriodsOfTheLastBlock) {
    Start("");
    Resume(44100.0f);
    // No block yet: nothing tells the period.
    EXPECT_EQ(controller->HandoverWait(), QvnSynthController::kHandoverWindow);
    struct Case {
        float rate;
        std::vector<size_t> blocks;
        double wait;
        size_t hostBlock = 0;  // the host's block the slices were cut from
    } cases[] = {
        {44100.0f, {512}, 2.0 * 512 / 44100},
        {48000.0f, {256}, 2.0 * 256 / 48000},
        {44100.0f, {300}, 2.0 * 300 / 44100},
        // The last block counts: a host that cuts its period or changes its size.
        {48000.0f, {64, 480}, 2.0 * 480 / 48000},
        {44100.0f, {512, 512, 353}, 2.0 * 353 / 44100},
        {48000.0f, {512, 64}, QvnSynthController::kShortestHandoverWait},
        {96000.0f, {128}, QvnSynthController::kShortestHandoverWait},
        {8000.0f, {512}, QvnSynthController::kHandoverWindow},
        // Slices of a host's block: its next block comes a whole period later.
        {44100.0f, {512, 512, 353}, QvnSynthController::kHandoverWindow, 1377},
        {48000.0f, {512, 256}, 2.0 * 768 / 48000, 768},
    };
    for (const Case& c : cases) {
        controller->Suspend();
        Resume(c.rate);
        controller->NoteHostBlock(c.hostBlock);
        for (size_t frames : c.blocks) Block(frames);
        EXPECT_NEAR(controller->HandoverWait(), c.wait, 1e-12) << c.rate << " Hz, last block " << c.blocks.back();
    }
}

// Blocks ran just before the load and none come during it (the host holds
// them until the load returns): the load asks for the hand-over, waits two
// periods at most instead of 50 ms (as long on the controller's clock), then
// takes the free synth itself; the next block plays at full level. Blocks
// that stopped a second ago are asked for nothing.
TEST_F(ControllerTest, ALoadAfterBlocksStoppedWaitsTwoPeriodsAtMost) {
    Start("callbacks.restoreState = function(s) got = s; safeThen = synth.isInSafeContext() end");
    Resume(44100.0f);
    synth->level = 0.5f;
    for (int i = 0; i < 4; ++i) Block(512);
    {
        const double step = 0.5e-3, started = g_now;
        const ClockSteps steps(step);
        EXPECT_TRUE(controller->SetState("one", 3));
        // The wait and the few reads of the clock around it.
        EXPECT_GE(g_now - started, 2.0 * 512 / 44100);
        EXPECT_LT(g_now - started, 2.0 * 512 / 44100 + 10 * step);
    }
    EXPECT_EQ(Eval("got"), "one");
    EXPECT_EQ(Eval("safeThen"), "true");
    EXPECT_NEAR(controller->LastHandoverWait(), 2.0 * 512 / 44100, 1e-12);
    EXPECT_LT(controller->LastHandoverWait(), QvnSynthController::kHandoverWindow);
    EXPECT_EQ(Slot(DSPAtomicSlots::kSafeRequest), 0.0f);
    EXPECT_EQ(controller->SafeWord(), 0);
    EXPECT_EQ(controller->SafeDepth(), 0);
    ASSERT_TRUE(Block(512));
    EXPECT_EQ(outL[0], 0.5f);
    EXPECT_EQ(outL[511], 0.5f);

    g_now += 1.0;
    EXPECT_TRUE(controller->SetState("two", 3));
    EXPECT_EQ(Eval("got"), "two");
    EXPECT_EQ(controller->LastHandoverWait(), 0.0);
}

// A host that keeps sending blocks during the load: the first block after
// the request fades out and hands the synth over, the blocks after it are
// silent until the load is done, and then they play at full level again.
TEST_F(ControllerTest, BlocksThatKeepComingDuringALoadFadeOutAndHandTheSynthOver) {
    Start("callbacks.restoreState = function(s) got = s; safeThen = synth.isInSafeContext() end");
    Resume(44100.0f);
    synth->level = 0.5f;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, faded{0}, full{0}, other{0};
    std::atomic<bool> loaded{false};
    std::atomic<int> fullAfterLoad{0};
    std::thread audio([&] {
        while (!stop.load()) {
            Block(512);
            if (outL[0] == 0.5f && outL[511] == 0.5f / 512) ++faded;
            else if (outL[0] == 0.5f && outL[511] == 0.5f) {
                ++full;
                if (loaded.load()) ++fullAfterLoad;
            } else if (!(outL[0] == 0.0f && outL[511] == 0.0f)) ++other;
            ++blocks;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return blocks.load() >= 4; }));
    const bool took = controller->SetState("one", 3);
    loaded = true;
    const bool playsAgain = WaitFor([&] { return fullAfterLoad.load() >= 4; });
    stop = true;
    audio.join();
    EXPECT_TRUE(took);
    EXPECT_TRUE(playsAgain);
    EXPECT_EQ(Eval("got"), "one");
    EXPECT_EQ(Eval("safeThen"), "true");
    EXPECT_EQ(faded.load(), 1);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(Slot(DSPAtomicSlots::kSafeRequest), 0.0f);
    EXPECT_EQ(controller->SafeWord(), 0);
    EXPECT_EQ(controller->SafeDepth(), 0);
}

TEST_F(ControllerTest, RateChangeKeepsTheStateAcrossTheRebuild) {
    Start("callbacks.saveState = function() return 'kept' end\n"
          "callbacks.restoreState = function(s) restored = s end\n"
          "callbacks.samplingRateChanged = function() rate = synth.getSamplingRate() end");
    Resume(96000.0f);
    EXPECT_EQ(Eval("restored"), "kept");
    EXPECT_EQ(Eval("rate"), "96000");
    EXPECT_EQ(synth->rateSeen, 96000.0f);
    EXPECT_EQ(controller->StoredState(), "kept");
}

TEST_F(ControllerTest, MessagesFromTheEditorReachTheScriptAndScriptsSendBack) {
    GUIMessageChannel channel;
    QvnSimpleGUICommunicationForSynth synthEnd(channel);
    QvnSimpleGUICommunicationForGUI guiEnd(channel);
    struct Collector : QvnGUIMessageListener {
        std::vector<std::string> got;
        void DispatchGUIMessage(const char* d, size_t n) override { got.emplace_back(d, n); }
    } atGui;
    guiEnd.listener = &atGui;

    Start("received = {}\n"
          "callbacks.dispatchGUIMessage = function(m) received[#received + 1] = m end",
          false, 4, 2, 2, &synthEnd);
    guiEnd.Send("one", 3);
    guiEnd.Send("t\0o", 3);
    // The controller thread delivers even with automatic monitoring off.
    EXPECT_TRUE(WaitFor([&] { return Eval("#received") == "2"; }));
    EXPECT_EQ(Eval("received[1]"), "one");
    EXPECT_EQ(Eval("received[2] == 't\\0o'"), "true");

    EXPECT_EQ(Lua("qvnGUICommunicationInterface.send('x\\0y')\n"
                  "qvnGUICommunicationInterface.send('')\n"
                  "qvnGUICommunicationInterface.send('a', 'b')\n"
                  "qvnGUICommunicationInterface.send(5)"),
              "");
    guiEnd.CheckForIncomingMessages();
    ASSERT_EQ(atGui.got.size(), 1u);
    EXPECT_EQ(atGui.got[0], std::string("x\0y", 3));

    controller->InstanceWillClose();
    EXPECT_EQ(synthEnd.listener, nullptr);
}

// A synth with the control side's own operations, counting its ticks.
struct TickedSynth : ctltest::FakeSynth, GraphControlExtension {
    TickedSynth() : FakeSynth(4, 2, 2) {}
    void SettleParameters() noexcept override {}
    void ControlTick() noexcept override { ++ticks; }
    int ticks = 0;
};

// Once the instance is closed the synth is terminated (and may be released):
// a late tick (a stray Idle) must not reach it.
TEST(ControllerClose, NoControlTickReachesTheSynthAfterClose) {
    TickedSynth synth;
    ctltest::PlainParameters params(2);
    QvnSynthController controller(
        "", "package.preload['synth_controller'] = function() callbacks = {}; synth.disableAutomaticSynthMonitor() end");
    controller.Initialize(&synth, &params, nullptr);
    controller.Idle();
    const int ticks = synth.ticks;
    EXPECT_GT(ticks, 0);
    controller.InstanceWillClose();
    controller.Idle();
    EXPECT_EQ(synth.ticks, ticks);
}
