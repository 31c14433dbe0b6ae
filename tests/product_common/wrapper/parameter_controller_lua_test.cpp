// The scripts' multi-parameter controller class and its listeners, driven
// from Lua as the controller and editor scripts drive them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "product_common/parameter_controller_lua.h"
#include "wrapper_test_support.h"

using wrappertest::LuaStateHolder;
using wrappertest::RecordingStorage;

namespace {

class ControllerLua : public ::testing::Test {
protected:
    void SetUp() override {
        // Four parameters with a plain range of 0 to 100 and the middle at 50, so plain and stored
        // values differ by a factor of 100: 25 is stored as 0.25.
        for (size_t i = 0; i < 4; ++i)
            storage.SetParameterInfo(i, "p" + std::to_string(i), 0, 100, 50, false, true, false, nullptr, 1, {});
        for (size_t i = 0; i < 4; ++i) synthSide.GetParameter(i);  // takes in the descriptions
        // The init callback keeps each controller it is handed in seen and the latest one in ctl,
        // which the tests use as their handle. onParam logs index and value pairs, so tests can
        // count calls and check arguments.
        ASSERT_EQ(lua.Run(R"(
            seen = {}
            calls = {}
            callbacks = {
                initMultiParameterController = function(c) seen[#seen + 1] = c; ctl = c end,
                onParam = function(i, v) calls[#calls + 1] = {i, v} end,
            })"),
                  "");
    }
    bool Register(QvnMultiParameterController* c) {
        return QvnMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(lua.L, c);
    }

    LuaStateHolder lua;
    RecordingStorage storage{4};
    // Declared after storage because it takes its address; members are destroyed in reverse order,
    // so the controller goes first. The false makes it the synth side, whose sets don't report
    // automation.
    QvnMultiParameterController synthSide{&storage, false};
};

}  // namespace

TEST_F(ControllerLua, BindsOnceAndHandsEveryControllerToTheScript) {
    ASSERT_TRUE(Register(&synthSide));
    // The marker is planted on the class table itself. Binding the classes a second time would
    // replace the table and lose the 7.
    ASSERT_EQ(lua.Run("QvnMultiParameterController.marker = 7"), "");
    QvnMultiParameterController guiSide(&storage, true);
    ASSERT_TRUE(Register(&guiSide));
    EXPECT_EQ(lua.Number("QvnMultiParameterController.marker"), 7);  // not bound again
    EXPECT_EQ(lua.Number("#seen"), 2);
    EXPECT_EQ(lua.Run("assert(__qvn_multi_parameter_controller_initialized == true)"
                      "assert(type(LuaParameterListener) == 'table')"
                      "assert(qvnValueFormatters ~= nil)"),
              "");
    // The second one is the interface side: setting reports automation.
    ASSERT_EQ(lua.Run("seen[2]:SetParameter(1, 25)"), "");
    EXPECT_EQ(storage.automated, 1);
    // Set through the synth side, so the automation count stays at 1. Script index 2 is storage
    // index 1, and plain 75 is stored as 0.75.
    ASSERT_EQ(lua.Run("seen[1]:SetParameter(2, 75)"), "");
    EXPECT_EQ(storage.automated, 1);
    EXPECT_FLOAT_EQ(storage.values[1], 0.75f);
    EXPECT_EQ(lua.Number("seen[1]:GetParameter(2)"), 75);
}

TEST_F(ControllerLua, MissingOrFailingInitCallbackIsReportedNotThrown) {
    struct Case {
        const char* script;
        const char* expected;
    };
    // A missing table and a table without the function must give the same message, while an error
    // raised inside the callback must pass its own text on.
    const Case cases[] = {
        {"callbacks = {}", "initMultiParameterController is missing"},
        {"callbacks = nil", "initMultiParameterController is missing"},
        {"callbacks = {initMultiParameterController = function() error('broken init') end}", "broken init"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(lua.Run(c.script), "");
        testing::internal::CaptureStderr();
        // Starts as true so that the check for false passes only if Register really returned
        // false, not if it threw before the assignment.
        bool ok = true;
        EXPECT_NO_THROW(ok = Register(&synthSide));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.script;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
    // The classes are there all the same.
    EXPECT_EQ(lua.Run("assert(type(QvnMultiParameterController.SetParameterInfo) == 'function')"), "");
    // A null controller reaches the script as nil.
    ASSERT_EQ(lua.Run("callbacks = {initMultiParameterController = function(c) gotNil = (c == nil) end}"), "");
    // Registration succeeds with no controller at all, so an init callback has to be ready to
    // receive nil.
    EXPECT_TRUE(Register(nullptr));
    EXPECT_EQ(lua.Run("assert(gotNil)"), "");
}

TEST_F(ControllerLua, SetParameterInfoReadsTheDescription) {
    ASSERT_TRUE(Register(&synthSide));
    // Only the name is given, so the checks below show the defaults: range 0 to 1, middle 0.5,
    // factor 1 and all flags off.
    ASSERT_EQ(lua.Run("ctl:SetParameterInfo(1, {name = 'Drive'})"), "");
    const ParameterInfo* drive = storage.Info(0);
    EXPECT_EQ(drive->name, "Drive");
    EXPECT_FLOAT_EQ(drive->min, 0.0f);
    EXPECT_FLOAT_EQ(drive->max, 1.0f);
    EXPECT_FLOAT_EQ(drive->mid, 0.5f);
    EXPECT_FALSE(drive->indexed);
    EXPECT_FALSE(drive->canAutomate);
    EXPECT_FALSE(drive->isReversed);
    EXPECT_FLOAT_EQ(drive->formatterFactor, 1.0f);

    // The length of index sets the range: three entries give min 1 and max 1 + 3 = 4, with the
    // middle at 2.5. Each choice thus owns a full unit of the range. The labels come from
    // formatterIndex, not from index.
    ASSERT_EQ(lua.Run("ctl:SetParameterInfo(2, {name = 'Mode', index = {'a', 'b', 'c'},"
                      " formatterIndex = {'Soft', 'Mid', 'Hard'}, canAutomate = true, isReversed = true,"
                      " formatterFactor = 2})"),
              "");
    const ParameterInfo* mode = storage.Info(1);
    EXPECT_EQ(mode->name, "Mode");
    EXPECT_FLOAT_EQ(mode->min, 1.0f);
    EXPECT_FLOAT_EQ(mode->max, 4.0f);
    EXPECT_FLOAT_EQ(mode->mid, 2.5f);
    EXPECT_TRUE(mode->indexed);
    EXPECT_TRUE(mode->canAutomate);
    EXPECT_TRUE(mode->isReversed);
    EXPECT_FLOAT_EQ(mode->formatterFactor, 2.0f);
    ASSERT_EQ(mode->choices.size(), 3u);
    EXPECT_EQ(mode->choices[2], "Hard");

    // The centre of 20 to 20000 would be 10010. A middle of 1000 lies far below it, so the
    // parameter must get a curve, seen as a non-zero curved.
    ASSERT_EQ(lua.Run("ctl:SetParameterInfo(3, {name = 'Cut', min = 20, max = 20000, mid = 1000})"), "");
    EXPECT_FLOAT_EQ(storage.Info(2)->mid, 1000.0f);
    EXPECT_NE(storage.Info(2)->curved, 0.0f);
}

TEST_F(ControllerLua, BadDescriptionsRaiseAndStoreNothing) {
    ASSERT_TRUE(Register(&synthSide));
    // The change count catches a description that is stored in part before its error is raised,
    // even if the name happens to stay the same.
    const uint64_t before = storage.Info(0)->changeCount;
    // Besides bad fields, the list covers a wrong self: calling with a dot passes a plain table or
    // nil where the controller belongs. The number in formatterIndex must be refused too, although
    // Lua would readily convert it to a string.
    const char* bad[] = {
        "ctl:SetParameterInfo(1, {name = nil, min = 3})",
        "ctl:SetParameterInfo(1, {min = 3})",
        "ctl:SetParameterInfo(1, {name = 'x', min = 'low'})",
        "ctl:SetParameterInfo(1, {name = 'x', formatterIndex = {'a', 5}})",
        "ctl:SetParameterInfo(1, 'not a table')",
        "ctl.SetParameterInfo({}, 1, {name = 'x'})",
        "ctl:SetParameter('one', 1)",
        "QvnMultiParameterController.GetParameter(nil, 1)",
    };
    // Each script must raise an error; the script text is added to the failure message to show
    // which one was let through.
    for (const char* code : bad) EXPECT_NE(lua.Run(code), "") << code;
    EXPECT_EQ(storage.Info(0)->changeCount, before);
    EXPECT_EQ(storage.Info(0)->name, "p0");
    // Indices that name no parameter: ignored, never an error.
    EXPECT_EQ(lua.Run("ctl:SetParameterInfo(9, {name = 'far'}); ctl:SetParameterInfo(0, {name = 'zero'})"), "");
    EXPECT_EQ(storage.Info(0)->name, "p0");
}

TEST_F(ControllerLua, IndexZeroOrNegativeNamesNoParameter) {
    ASSERT_TRUE(Register(&synthSide));
    storage.values[0] = 0.5f;
    EXPECT_EQ(lua.Number("ctl:GetParameter(0)"), 0);
    EXPECT_EQ(lua.Number("ctl:GetParameter(-3)"), 0);
    // Script indices start at 1, so this reads storage index 0, where 0.5 is plain 50. Indices 0
    // and -3 answer 0 instead, which shows that they don't fall back to the first parameter.
    EXPECT_EQ(lua.Number("ctl:GetParameter(1)"), 50);
    EXPECT_EQ(lua.Number("ctl:GetParameter(1.9)"), 50);  // truncated
    ASSERT_EQ(lua.Run("ctl:SetParameter(0, 99); ctl:SetParameter(-1, 99); ctl:BeginParameterChange(0)"), "");
    // A set of 99 that landed on some parameter would be stored as 0.99, so no slot may hold that
    // value.
    for (float v : storage.values) EXPECT_NE(v, 0.99f);
    EXPECT_EQ(lua.Number("ctl:MaxNameLength()"), 64);
    EXPECT_EQ(lua.Number("ctl:MaxValueLength()"), 8);
    ASSERT_EQ(lua.Run("ctl:NotifyParameterInfoChanged()"), "");
    EXPECT_EQ(storage.displayUpdates, 1);
}

TEST_F(ControllerLua, ListenerCallsItsCallbackUntilCollected) {
    ASSERT_TRUE(Register(&synthSide));
    // The script has to keep the returned object: the callback stays hooked only as long as the
    // listener hasn't been collected.
    ASSERT_EQ(lua.Run("listener = ctl:SetListener('onParam')"), "");
    storage.values[2] = 0.3f;  // the host moved the parameter of index 2
    // Writing to storage calls nobody; SyncParameters is the step that notices the difference and
    // tells the listener.
    synthSide.SyncParameters();
    ASSERT_EQ(lua.Number("#calls"), 1);
    // The callback gets script indices, so storage index 2 arrives as 3, with the plain value 30
    // for the stored 0.3.
    EXPECT_EQ(lua.Number("calls[1][1]"), 3);
    EXPECT_NEAR(lua.Number("calls[1][2]"), 30.0, 1e-4);

    // Dropping the last reference and forcing a full collection runs the listener's collector at a
    // known point; it must unhook the listener, or the controller would go on calling a dead
    // object.
    ASSERT_EQ(lua.Run("listener = nil; collectgarbage('collect')"), "");
    EXPECT_EQ(synthSide.Listener(), nullptr);
    storage.values[2] = 0.6f;
    synthSide.SyncParameters();
    EXPECT_EQ(lua.Number("#calls"), 1);
}

TEST_F(ControllerLua, SecondListenerReplacesTheFirstWithAWarning) {
    ASSERT_TRUE(Register(&synthSide));
    ASSERT_EQ(lua.Run("callbacks.other = function(i, v) others = (others or 0) + 1 end;"
                      "first = ctl:SetListener('onParam')"),
              "");
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.Run("second = ctl:SetListener('other')"), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("parameter controller already had a listener"),
              std::string::npos);
    // Only the new listener may hear this change; the first one is still referenced by the script
    // but no longer hooked.
    storage.values[0] = 0.9f;
    synthSide.SyncParameters();
    EXPECT_EQ(lua.Number("#calls"), 0);
    EXPECT_EQ(lua.Number("others"), 1);
    // Collecting the replaced listener leaves the new one hooked.
    ASSERT_EQ(lua.Run("first = nil; collectgarbage('collect')"), "");
    // The collector of the first listener may clear the controller's hook only if the hook is
    // still its own; clearing it blindly would silence the second one.
    EXPECT_NE(synthSide.Listener(), nullptr);
}

TEST_F(ControllerLua, DuplicateIsAnInterfaceSideControllerWithItsOwnListener) {
    ASSERT_TRUE(Register(&synthSide));
    // Setting through the copy raises the automation count, which marks it as the interface side
    // although ctl is the synth side. Both work on the same storage, where plain 40 becomes 0.4.
    ASSERT_EQ(lua.Run("dup = ctl:Duplicate('onParam'); dup:SetParameter(1, 40)"), "");
    EXPECT_EQ(storage.automated, 1);
    EXPECT_FLOAT_EQ(storage.values[0], 0.4f);
    // The copy hears host changes through its own listener.
    storage.values[3] = 0.1f;
    // The copy tracks changes for itself, so it needs its own sync call. Storage index 3 reaches
    // the callback as 4.
    ASSERT_EQ(lua.Run("dup:SyncParameters()"), "");
    ASSERT_EQ(lua.Number("#calls"), 1);
    EXPECT_EQ(lua.Number("calls[1][1]"), 4);
    // Replacing the owned listener and dropping both is clean (checked by the
    // sanitiser build).
    ASSERT_EQ(lua.Run("keep = dup:SetListener('onParam'); dup = nil; collectgarbage('collect');"
                      "keep = nil; collectgarbage('collect')"),
              "");
    // The original controller must go on working after its copy has been collected.
    EXPECT_EQ(lua.Run("ctl:SetParameter(1, 10)"), "");
}

TEST_F(ControllerLua, ACollectorCalledByAScriptReleasesOnlyOnce) {
    ASSERT_TRUE(Register(&synthSide));
    // getmetatable reaches the collectors; a script may call them itself, and
    // the collector still runs them again later.
    ASSERT_EQ(lua.Run("dup = ctl:Duplicate('onParam'); listener = ctl:SetListener('onParam')\n"
                      "local gc = getmetatable(dup).__gc; gc(dup); gc(dup)\n"
                      "gc = getmetatable(listener).__gc; gc(listener); gc(listener)"),
              "");
    // The script variable still refers to the object, but its controller has been released, so a
    // method call must raise an error instead of using freed memory.
    EXPECT_NE(lua.Run("dup:GetParameter(1)").find("the controller is gone"), std::string::npos);
    synthSide.SetParameter(0, 10.0f);  // the released listener is no longer called
    EXPECT_EQ(lua.Number("#calls"), 0);
    // Now the Lua collector runs the same release functions once more on both objects, and this
    // third run must do nothing.
    EXPECT_EQ(lua.Run("dup = nil; listener = nil; collectgarbage('collect')"), "");
}

// The shipped scripts convert between the host's 0..1 values and their plain
// values as the storage they describe the parameters to does: a controller
// linked to a knob (the link's curve, one plain value per CC value 0..127)
// lands on the value the host's knob gives at the same place of its travel,
// and a stepped parameter changes choice at the host's thresholds.
TEST(ShippedScripts, MidiLinkCurvesLandWhereTheHostsKnobDoes) {
    LuaStateHolder lua;
    const std::string scripts = std::string(XJ3_SOURCE_DIR) + "/scripts";
    // The script folders are put in front of the existing search path so that the shipped modules
    // are found before any others of the same name.
    ASSERT_EQ(lua.Run("package.path = '" + scripts + "/?.lua;" + scripts + "/shared/?.lua;' .. package.path "
                      "params = require 'velmora_xj3_params' ctl = require 'synth_controller'"),
              "");
    const size_t count = static_cast<size_t>(lua.Number("params.count"));
    // The storage is sized from the script's own count, so every parameter the script describes
    // has a slot.
    RecordingStorage storage{count};
    QvnMultiParameterController synthSide{&storage, false};
    // This must come before the loop: registering runs the script's init callback, and the loop
    // then compares against the descriptions held in storage.
    ASSERT_TRUE(QvnMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(lua.L, &synthSide));
    for (size_t i = 1; i <= count; ++i) {
        const ParameterInfo& host = *storage.Info(i - 1);
        const std::string index = std::to_string(i);
        ASSERT_EQ(lua.Run("curve = ctl.linkCurve(" + index + ")"), "");
        ASSERT_EQ(host.indexed, lua.Number("params.list[" + index + "].choices and 1 or 0") == 1) << host.name;
        for (int k = 0; k <= 127; ++k) {
            // The knob position for a CC value is k / 127, so 0 and 127 are the two ends of its
            // travel.
            const float knob = host.ToPlain(static_cast<float>(k) / 127.0f);
            // Lua tables start at 1, so CC value k is entry k + 1 and the curve runs from entry 1
            // to entry 128.
            const double link = lua.Number("curve[" + std::to_string(k + 1) + "]");
            if (host.indexed) {
                // Choices are whole steps, so they must match exactly; near a threshold, even a
                // tiny deviation could select the neighbouring choice.
                EXPECT_EQ(link, knob) << host.name << " at CC value " << k;
            } else {
                // The tolerance grows with the range of the parameter: a range of 100 allows a
                // difference of 0.001.
                EXPECT_NEAR(link, knob, 1e-5 * (host.max - host.min)) << host.name << " at CC value " << k;
            }
        }
    }
    // Tremolo Sync's ten choices share the 128 CC values evenly (12 or 13
    // each), as its knob's travel: "Free" ends at 12, not at 7 as rounding
    // nine steps would have it.
    EXPECT_EQ(lua.Number("ctl.linkCurve(params.byKey.tremolo_sync)[13]"), 0);
    EXPECT_EQ(lua.Number("ctl.linkCurve(params.byKey.tremolo_sync)[14]"), 1);
    EXPECT_EQ(lua.Number("ctl.linkCurve(params.byKey.tremolo_sync)[128]"), 9);
}
