/*
 * Checks the controller that sits between plain parameter values and the normalised storage a host
 * sees. Writes go through the controller into the storage, and the GUI side also reports them to
 * the host while the synth side stays silent. In the other direction the controller compares the
 * storage with its own cache and tells its listener what differs. A fake host counts the
 * automation and edit calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/vst2/audio_effect.h"
#include "product_common/multi_parameter_storage.h"
#include "product_common/parameter_controller.h"

namespace {

struct HostCalls {
    int automates = 0, begins = 0, ends = 0;
};
// The host callback is a plain function without a context argument, so it finds the current
// counters through this pointer.
HostCalls* g_calls = nullptr;

// The plugin member is constructed before SetUp has set g_calls, so other opcodes must return
// without touching the counters.
vst2::VstIntPtr Host(vst2::AEffect*, vst2::VstInt32 op, vst2::VstInt32, vst2::VstIntPtr, void*, float) {
    if (op == vst2::audioMasterAutomate) ++g_calls->automates;
    if (op == vst2::audioMasterBeginEdit) ++g_calls->begins;
    if (op == vst2::audioMasterEndEdit) ++g_calls->ends;
    return 0;
}

class Plugin : public vst2::AudioEffectX {
public:
    Plugin() : AudioEffectX(&Host, 1, 0) {}
    void processReplacing(float**, float**, vst2::VstInt32) override {}
};

struct Recorder : QvnParameterListener {
    std::vector<std::pair<size_t, float>> calls;
    void ParameterChanged(size_t index, float plain) override { calls.emplace_back(index, plain); }
};

class Controllers : public ::testing::Test {
protected:
    // Five parameters from 0 to 100 with the middle at 50, so plain 25 is stored as 0.25. Index 2
    // is the one that is not automatable.
    void SetUp() override {
        g_calls = &calls;
        storage.Resize(5);
        for (size_t i = 0; i < 5; ++i)
            storage.SetParameterInfo(i, "p" + std::to_string(i), 0, 100, 50, false, i != 2, false, nullptr, 1, {});
    }
    HostCalls calls;
    Plugin plugin;
    MultiParameterStorageVST storage{&plugin};
};

}  // namespace

TEST_F(Controllers, GuiSideReportsOneAutomationPerChange) {
    QvnMultiParameterController gui(&storage, true);
    gui.SetParameter(0, 25);
    // Setting the value it already has is not reported.
    gui.SetParameter(0, 25);
    EXPECT_EQ(calls.automates, 1);
    gui.SetParameter(0, 75);
    // Going back to an earlier value is a change like any other, which makes three reports in
    // total.
    gui.SetParameter(0, 25);
    EXPECT_EQ(calls.automates, 3);
    EXPECT_FLOAT_EQ(storage.GetValue(0), 0.25f);

    {
        // While the block is in scope the value still reaches the storage, but the host is not
        // told. Reporting resumes when the scope ends.
        ScopedAutomationBlock block(&gui);
        gui.SetParameter(1, 10);
        EXPECT_FLOAT_EQ(storage.GetValue(1), 0.1f);
        EXPECT_EQ(calls.automates, 3);
    }
    gui.SetParameter(1, 20);
    EXPECT_EQ(calls.automates, 4);

    // Not automatable: no edit brackets, but a value change still reports.
    gui.BeginParameterChange(2);
    gui.EndParameterChange(2);
    EXPECT_EQ(calls.begins + calls.ends, 0);
    gui.SetParameter(2, 30);
    EXPECT_EQ(calls.automates, 5);
    gui.BeginParameterChange(0);
    gui.EndParameterChange(0);
    EXPECT_EQ(calls.begins, 1);
    EXPECT_EQ(calls.ends, 1);

    gui.SetParameter(5, 1);  // one past the end: nothing
    EXPECT_EQ(gui.GetParameter(5), 0.0f);
}

TEST_F(Controllers, SynthSideNeverReports) {
    QvnMultiParameterController synth(&storage, false);
    synth.SetParameter(0, 40);
    synth.BeginParameterChange(0);
    EXPECT_EQ(calls.automates + calls.begins, 0);
    EXPECT_FLOAT_EQ(storage.GetValue(0), 0.4f);
}

TEST_F(Controllers, HostChangesReachTheListenerOnce) {
    QvnMultiParameterController c(&storage, false);
    Recorder rec;
    c.SetListener(&rec);
    storage.SetValue(3, 0.5f);
    // The first read finds the storage ahead of the cache, calls the listener and updates the
    // cache; the second read finds them equal and stays quiet.
    EXPECT_FLOAT_EQ(c.GetParameter(3), 50.0f);
    EXPECT_FLOAT_EQ(c.GetParameter(3), 50.0f);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].first, 3u);

    rec.calls.clear();
    // A new description counts as a change too. The listener now hears 5, the middle of 0 to 10,
    // where the parameter read 50 before.
    storage.SetParameterInfo(3, "renamed", 0, 10, 5, false, true, false, nullptr, 1, {});
    c.SyncParameters();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].first, 3u);
    EXPECT_FLOAT_EQ(rec.calls[0].second, 5.0f);
}

TEST_F(Controllers, SyncWithoutListenerChangesNothing) {
    QvnMultiParameterController c(&storage, false);
    storage.SetValue(4, 0.9f);
    // Without a listener the sync leaves the cache alone, so the change remains to be reported to
    // a listener set later.
    c.SyncParameters();
    Recorder rec;
    c.SetListener(&rec);
    c.SyncParameters();  // the cache was not brought up to date above
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].first, 4u);
}

TEST_F(Controllers, SecondStorageFollowsTheFirst) {
    MultiParameterStorageVST extra(&plugin);
    extra.Resize(2);
    extra.SetParameterInfo(1, "extra", 0, 1, 0.5f, false, true, false, nullptr, 1, {});
    QvnMultiParameterController c(&storage, &extra, true);
    EXPECT_EQ(c.Count(), 7u);
    // The first storage holds indices 0 to 4, so 6 - 5 = 1 addresses the second parameter of the
    // extra storage.
    c.SetParameter(6, 0.5f);
    EXPECT_FLOAT_EQ(extra.GetValue(1), 0.5f);
    c.BeginParameterChange(6);  // index 6 addresses the first storage only: no description there
    EXPECT_EQ(calls.begins, 0);
}

TEST(ParameterListener, LinksAreClearedFromEitherSide) {
    MultiParameterStorageVST storage(nullptr);
    storage.Resize(1);
    // Declared outside the inner scope so that it outlives the controller and can be inspected
    // afterwards.
    Recorder a;
    {
        QvnMultiParameterController c(&storage, false);
        c.SetListener(&a);
        EXPECT_EQ(a.controller, &c);
        Recorder b;
        // Replacing the listener must also clear the old one's back pointer, or it would keep
        // pointing at a controller it no longer belongs to.
        c.SetListener(&b);
        EXPECT_EQ(a.controller, nullptr);
    }  // b destroyed first, then c
    EXPECT_EQ(a.controller, nullptr);
    QvnMultiParameterController c2(&storage, false);
    {
        Recorder temp;
        // Here the listener dies first, and the controller must forget it or it would later call a
        // destroyed object.
        c2.SetListener(&temp);
    }
    EXPECT_EQ(c2.Listener(), nullptr);
}
