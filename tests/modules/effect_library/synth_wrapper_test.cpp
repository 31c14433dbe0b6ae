// The synth wrapper module: a whole synth run as one module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <istream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/module.h"
#include "modular/simple_synth.h"
#include "modules/effect_library/synth_wrapper.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "parameters/parameter_t.h"
#include "tests/support/module_rig.h"

namespace effect_library_test {

using namespace qvn::effect_library;

using xj3test::Rig;

namespace {

// stereo_audio_in -> stereo_audio_out.
class PassThroughSynth final : public SimpleSynth {
public:
    PassThroughSynth() : SimpleSynth("sub") {}
    bool CreateGraph() override {
        if (!AddModule("in", create_stereo_audio_in, true, nullptr)) return false;
        if (!AddModule("out", create_stereo_audio_out, true, nullptr)) return false;
        // Connect reports failure with a negative number, so 0 counts as success. Each channel
        // keeps its own number from end to end, and both modules must have been added by then,
        // since the connections go by name.
        return Connect("in", 1, "out", 1, false) >= 0 && Connect("in", 2, "out", 2, false) >= 0;
    }
};

// A wrapper whose construction word says whether it builds its sub-synth.
class TestWrapper final : public SynthWrapperModule {
public:
    static constexpr const char* kTypeKey = "test_synth_wrapper";

    void Declare(std::istream& in) override {
        // In "44100 1024 1 wrapper" the 1 lands here. If no number can be read, build is 0 and the
        // wrapper stays without a sub-synth.
        int build = 0;
        in >> build;
        gain_.Init(1, 0.0f, 1.0f, 0.5f, "gain", 1);
        RegisterParameter(&gain_, 0);
        if (!build) return;
        // The pointer is stored before Init is tried, so after a failed Init SubSynth() stays null
        // but BeforeDestroy still finds the object and deletes it.
        synth_ = new PassThroughSynth();
        if (synth_->Init(0, 0, this, Queue(), GetSampleRate(), nullptr, nullptr, 4, 1)) {
            SetSubSynth(synth_);
        }
    }
    void BeforeDestroy() override {
        // The base class must let go of the sub-synth before it is deleted, or it would keep a
        // dangling pointer. Clearing synth_ at the end makes a second call harmless.
        SetSubSynth(nullptr);
        if (!synth_) return;
        synth_->Release();
        delete synth_;
        synth_ = nullptr;
    }
    // Keeps the calls in order of arrival, so a test can compare the whole sequence and would
    // notice a missing or an extra one.
    void OwnParameterChanged(int param_id, Parameter* /*param*/, bool jump) override {
        changes.emplace_back(param_id, jump);
    }

    PassThroughSynth* synth_ = nullptr;
    std::vector<std::pair<int, bool>> changes;

private:
    Parameter_T<LinearDriver, ParameterFloatValue> gain_;
};

t_module* CreateWrapper(const char* construction) {
    return create_standard_module<TestWrapper>(construction, TestWrapper::kTypeKey, 2, 2);
}

TEST(SynthWrapper, RunsItsSubSynthBetweenItsPorts) {
    Rig r(CreateWrapper("44100 1024 1 wrapper"));
    ASSERT_NE(r.Object<TestWrapper>().SubSynth(), nullptr);
    for (int i = 0; i < 512; ++i) {
        r.In(1)[i] = 0.001f * static_cast<float>(i);
        // The second channel is a sawtooth that jumps from -0.302 back to -0.5 every 100 samples,
        // while the first is one long ramp, so swapped channels would fail the comparison.
        r.In(2)[i] = -0.5f + 0.002f * static_cast<float>(i % 100);
    }
    r.Run();
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(r.Out(1)[i], r.In(1)[i]) << i;
        ASSERT_EQ(r.Out(2)[i], r.In(2)[i]) << i;
    }
    r.Object<TestWrapper>().Reset();  // resets the sub-synth's modules; the copy goes on
    r.Run(100);
    EXPECT_EQ(r.Out(2)[99], r.In(2)[99]);

    // Without a sub-synth the outputs are left as they were.
    Rig bare(CreateWrapper("44100 1024 0 bare"));
    // 7 is neither silence nor the 0.25 fed in below, so an output that was cleared or copied
    // would both show.
    for (int o = 1; o <= 2; ++o)
        for (int i = 0; i < 512; ++i) bare.Out(o)[i] = 7.0f;
    bare.Fill(1, 0.25f);
    bare.Run();
    bare.Object<TestWrapper>().Reset();
    for (int o = 1; o <= 2; ++o) EXPECT_EQ(bare.Out(o)[511], 7.0f);
}

TEST(SynthWrapper, AcceptsOnlyMidiAndSyncAndPassesOwnParameterChanges) {
    Rig r(CreateWrapper("44100 1024 0 wrapper"));
    for (int kind = 0; kind <= 25; ++kind)
        EXPECT_EQ(r.dut->accepts(r.dut, kind) != 0, kind == 0 || kind == 8) << kind;
    auto& w = r.Object<TestWrapper>();
    // Just the address of dummy matters: it stands in for a MIDI source and is compared as a
    // pointer at the end.
    int dummy = 0;
    const intptr_t pointer[] = {reinterpret_cast<intptr_t>(&dummy), 0};
    for (int kind : {2, 3, 8}) {  // ignored; kind 8 before the sub-synth exists too
        AttachArguments args(pointer, 2);
        EXPECT_FALSE(w.Attach(kind, args)) << kind;
    }
    EXPECT_EQ(w.MidiInput(), nullptr);
    AttachArguments midi(pointer, 2);
    EXPECT_TRUE(w.Attach(0, midi));
    EXPECT_EQ(static_cast<void*>(w.MidiInput()), static_cast<void*>(&dummy));

    // Drops whatever construction may have recorded, so the list holds just the calls made below.
    w.changes.clear();
    r.Set(1, 0.7f);
    r.dut->parameter_changed(r.dut, 1, PARAM_CHANGED_LOADED);
    r.dut->parameter_changed(r.dut, 99, PARAM_CHANGED_LOADED);  // not registered: nothing
    // Set gives the pair with jump false, the loaded notice the one with jump true.
    const std::vector<std::pair<int, bool>> expected = {{1, false}, {1, true}};
    EXPECT_EQ(w.changes, expected);
}

char* Copy(const char* text) {
    // One extra byte holds the terminator. The copy comes from new[], unlike the std::string below
    // from plain new, so the two kinds of message need different forms of delete.
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    return copy;
}

TEST(SynthWrapper, SubSynthPostsStayInsideAndTheirTextsAreFreed) {
    Rig r(CreateWrapper("44100 1024 1 wrapper"));
    auto& w = r.Object<TestWrapper>();
    t_module* inner = w.synth_->FindModule("in");
    ASSERT_NE(inner, nullptr);
    // The cast selects the writer base of the wrapper, whose address need not equal that of the
    // whole object.
    ASSERT_EQ(inner->gui_writer, static_cast<QvnGuiQueueWriter*>(&w));
    inner->gui_writer->PostInt(inner, 1, 5);
    inner->gui_writer->PostFloat(inner, 1, 0.5f);
    inner->gui_writer->PostString(inner, 2, "a curve text");
    EXPECT_TRUE(r.writer.messages.empty());

    // A dropped text event gives its copy back, as does an owned string.
    param_message text{};
    text.kind = PARAM_TEXT;
    text.owns = 1;
    text.value.as_ptr = Copy("abcdefg");
    w.Push(&text);
    // The nulled pointer is the visible sign that Push took the text over; the test must not free
    // it again.
    EXPECT_EQ(text.value.as_ptr, nullptr);
    param_message string{};
    string.kind = PARAM_STRING;
    string.owns = 1;
    string.value.as_ptr = new std::string("owned");
    w.Push(&string);
    EXPECT_EQ(string.value.as_ptr, nullptr);
    // The sub-synth's queue never delivers, and frees what it is handed.
    param_message queued = text;
    // The copied message brought along the kind and the owns flag but a pointer that is already
    // null, so it needs a new text.
    queued.value.as_ptr = Copy("q");
    w.Queue()->Push(&queued);
    param_message out{};
    EXPECT_FALSE(w.Queue()->Pop(&out));
    EXPECT_TRUE(r.writer.messages.empty());
}

}  // namespace

}  // namespace effect_library_test
