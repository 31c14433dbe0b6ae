#include "tests/product_common/controller/controller_fixture.h"

using ctltest::ControllerTest;

TEST_F(ControllerTest, LibraryReadsParametersSlotsAndOutputs) {
    Start("");
    struct Case {
        const char* expression;
        const char* result;
    };
    const Case cases[] = {
        {"synth.getParameter(0) == synth.getParameter(1)", "true"},
        {"synth.getParameter(5)", "<nil>"},
        // -inf and NaN arrive as the smallest integer, which has no predecessor.
        {"synth.getParameter(-1/0)", "<nil>"},
        {"synth.getParameter(0/0)", "<nil>"},
        {"select('#', synth.setParameter(-1/0, 1))", "0"},
        {"#synth.getAllParameters()", "4"},
        {"synth.getDSPAtomicSlot(159)", "0"},
        {"synth.getDSPAtomicSlot()", "0"},
        {"synth.getDSPAtomicSlot(0)", "-1"},
        {"synth.getDSPAtomicSlot(137)", "120"},
        {"synth.getDSPAtomicSlot(137, 1)", "0"},
        {"select('#', pcall(synth.getParameter))", "2"},
        {"synth.getSamplingRate()", "44100"},
        {"synth.isSynthRunning()", "false"},
        {"synth.wasLastProcessRealtime()", "true"},
        {"synth.outputFloatsChanged()", "false"},
        {"#synth.getAllOutputFloats()", "2"},
        {"select(2, pcall(synth.getSynthOutputFloat, 3))", "Bad synth state index: 3, should be between 1 and 2"},
        {"select(2, synth.getLuaState()) ~= nil", "true"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.result) << c.expression;
    EXPECT_EQ(Eval("synth.getParameter(1, 3) == synth.getParameter(3)"), "true");  // the last argument counts

    Lua("synth.setDSPAtomicSlot(135, 2.5); synth.setDSPAtomicSlot(200, 1); synth.setDSPAtomicSlot(135)");
    EXPECT_EQ(Slot(135), 2.5f);

    synth->outputValues[1] = 0.75f;
    Resume();
    ASSERT_TRUE(Block(16));
    EXPECT_EQ(Eval("synth.outputFloatsChanged()"), "true");
    EXPECT_EQ(Eval("synth.getSynthOutputFloat(2)"), "0.75");
    EXPECT_EQ(Eval("synth.outputFloatsChanged()"), "false");
    EXPECT_EQ(Eval("(function() local t = {9, 9, 9}; synth.getAllOutputFloats(t); return t[2] + t[3] end)()"),
              "9.75");
}

TEST_F(ControllerTest, NoOutputValuesGiveAnEmptyTable) {
    Start("", false, 4, 2, 0);
    EXPECT_EQ(Eval("next(synth.getAllOutputFloats()) == nil"), "true");
}

TEST_F(ControllerTest, SetParameterReachesTheSynthByBlockOrAtOnce) {
    Start("callbacks.safe = function() synth.setParameter(4, 0.7, true) end");
    // Not running: straight to the synth.
    Lua("synth.setParameter(4, 0.3)");
    EXPECT_FLOAT_EQ(synth->values[3], 0.3f);
    Resume();
    Lua("synth.setParameter(4, 0.5)");
    EXPECT_FLOAT_EQ(synth->values[3], 0.3f);
    EXPECT_EQ(Eval("synth.getParameter(4)"), "0.5");
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[3], 0.5f);

    // Forced inside the safe callback: at once.
    Lua("synth.setDSPAtomicSlot(134, 1)");
    ASSERT_TRUE(Block(16));
    const size_t before = synth->sets.size();
    controller->Idle();
    ASSERT_GT(synth->sets.size(), before);
    EXPECT_EQ(synth->sets[before], std::make_pair(size_t{3}, 0.7f));

    // Exported parameters go through the parameter controller.
    Lua("synth.setParameter(2, 0.9)");
    EXPECT_FLOAT_EQ(params->values[1], 0.9f);
    EXPECT_EQ(params->reported, 1);
    Lua("synth.setParameterWithoutAutomation(2, 0.8)");
    EXPECT_EQ(params->reported, 1);
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[1], 0.8f);
}

TEST_F(ControllerTest, RefreshParametersReadsBackTheChosenRange) {
    Start("");
    synth->values[2] = 5.0f;
    synth->values[3] = 6.0f;
    Lua("synth.refreshParameters(3, 3)");
    EXPECT_EQ(Eval("synth.getParameter(3)"), "5");
    EXPECT_NE(Eval("synth.getParameter(4)"), "6");
    synth->values[0] = 7.0f;
    Lua("synth.refreshParameters()");
    EXPECT_EQ(Eval("synth.getParameter(4)"), "6");
    EXPECT_FLOAT_EQ(params->values[0], 7.0f);
    EXPECT_EQ(params->reported, 0);
}

TEST_F(ControllerTest, SpecialRequestsPassDataAndSurviveExceptions) {
    Start("");
    struct Case {
        const char* expression;
        const char* result;
        const char* error;
    };
    const Case cases[] = {
        {"synth.specialRequest(12, nil, 41)", "41", nullptr},
        {"synth.specialRequest(12)", "-1", nullptr},
        {"synth.specialRequest(14, {x = 6})", "6", nullptr},
        {"synth.specialRequest(15, 'four')", "4", nullptr},
        {"synth.specialRequest(15, 12345)", "5", nullptr},
        {"select(2, pcall(synth.specialRequest, 15, true))", nullptr, nullptr},
        {"synth.specialRequestWithPtrAndString(15, 'abc', 5)", "3", nullptr},
        {"table.concat({synth.specialRequestReturningString(13, 'hi')}, ',')", "echo:hi,5", nullptr},
        {"table.concat({synth.specialRequestReturningString(13)}, ',')", "echo:-,5", nullptr},
        {"synth.specialRequest(99)", "0", "Exception in QvnSynthController - DoSpecialRequest: boom\n"},
        {"synth.specialRequest(98)", "0", "Unknown exception in QvnSynthController - DoSpecialRequest.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const std::string got = Eval(c.expression);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.result) {
            EXPECT_EQ(got, c.result) << c.expression;
        } else {
            EXPECT_NE(got.find("bad argument #2"), std::string::npos) << got;
        }
        if (c.error) {
            EXPECT_EQ(err, c.error);
        }
    }
    // Table references are released after each call (the free list may keep two entries).
    EXPECT_EQ(Eval("(function() local n = 0; for _ in pairs(debug.getregistry()) do n = n + 1 end; "
                   "for i = 1, 20 do synth.specialRequest(14, {x = i}) end; "
                   "local m = 0; for _ in pairs(debug.getregistry()) do m = m + 1 end; return m - n <= 2 end)()"),
              "true");
}

TEST_F(ControllerTest, ResetOutsideASafeContextWaitsForTheNextSafeSection) {
    Start("");
    Resume();
    const int resets = synth->resetCount;
    Lua("synth.reset()");
    EXPECT_EQ(synth->resetCount, resets);  // a block may be rendering
    EXPECT_EQ(Slot(134), 1.0f);
    ASSERT_TRUE(Block(16));  // fades out and hands the synth over
    controller->Idle();
    EXPECT_EQ(synth->resetCount, resets + 1);
    EXPECT_EQ(controller->SafeWord(), 0);
}

TEST_F(ControllerTest, NonRealtimeBlocksRunIdleOnTheAudioThread) {
    Start("callbacks.idle = function() idles = (idles or 0) + 1 end");
    Resume();
    const std::string before = Eval("idles");
    ASSERT_TRUE(Block(16, false, false));
    EXPECT_EQ(Eval("synth.wasLastProcessRealtime()"), "false");
    EXPECT_EQ(std::stoi(Eval("idles")), std::stoi(before) + 1);
    ASSERT_TRUE(Block(16, false, true));
    EXPECT_EQ(std::stoi(Eval("idles")), std::stoi(before) + 1);
}
