// Host audio modules: stereo_audio_out, stereo_audio_in, multichannel_audio_in,
// and the family's registration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/module_rig.h"
#include "modular/audio_in_source.h"
#include "modular/catalog_builtin.h"
#include "modular/state_text.h"
#include "modules/keyboard/keyboard_io_factories.h"

namespace keyboard_test {

using xj3test::Rig;

namespace {

// Host input channels of one block, read through a cursor into channel 0.
class TestSource : public AudioInSource {
public:
    // Each sample tells its channel and frame: channel c, counted from 0, holds 100 x (c + 1) + i
    // at frame i. Frame 3 reads 103 on channel 0 and 203 on channel 1.
    TestSource(int channels, int frames) : data_(static_cast<size_t>(channels)) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) data_[static_cast<size_t>(c)].push_back(100.0f * (c + 1) + i);
    }
    float* Begin() override { return data_[0].data(); }
    void ReadStereo(float*& cursor, float* left, float* right, int32_t n) override {
        // The cursor points into channel 0, so the right side needs the same frame looked up in
        // channel 1. A source with one channel gives channel 0 to both sides.
        const float* r = data_.size() > 1 ? ChannelCursor(1, cursor) : cursor;
        for (int32_t i = 0; i < n; ++i) {
            left[i] = cursor[i];
            right[i] = r[i];
        }
        // The cursor is a reference and moves once for both sides, so the next read goes on where
        // this one ended.
        cursor += n;
    }
    void ReadMono(float*& cursor, float* out, int32_t n) override {
        for (int32_t i = 0; i < n; ++i) out[i] = cursor[i];
        cursor += n;
    }
    void ReadStereoSample(float*& cursor, float* left, float* right) override { ReadStereo(cursor, left, right, 1); }
    void ReadMonoSample(float*& cursor, float* out) override { ReadMono(cursor, out, 1); }
    int32_t GetChannelCount() override { return static_cast<int32_t>(data_.size()); }
    float* ChannelCursor(int32_t i, float* cursor) override {
        if (i < 0 || i >= GetChannelCount()) return nullptr;
        // The cursor's distance from the start of channel 0 is the frame number, which is then
        // applied to channel i. This holds only for a cursor that came from `Begin` of the same
        // source.
        return data_[static_cast<size_t>(i)].data() + (cursor - data_[0].data());
    }
    void Skip(float*& cursor, int32_t n) override {
        cursor += n;
        // Counted so that a test can tell one advance per chunk from one advance per channel.
        ++skips;
    }
    int skips = 0;

private:
    std::vector<std::vector<float>> data_;
};

// `attach` takes its arguments as plain words, so pointers are passed as integers of pointer size.
intptr_t Word(const void* p) { return reinterpret_cast<intptr_t>(p); }

void AttachOutputs(t_module* m, float** channels, intptr_t count) {
    EXPECT_EQ(m->attach(m, ATTACH_AUDIO_OUTPUTS, Word(channels), count), 1);
}

// The ramps used here are small whole numbers, which a float holds exactly, so copied samples can
// be compared with `EXPECT_EQ`.
void FillRamp(float* buffer, int n, float start) {
    for (int i = 0; i < n; ++i) buffer[i] = start + static_cast<float>(i);
}

}  // namespace

// ---- stereo_audio_out ---------------------------------------------------------------------------

TEST(StereoAudioOut, CopiesChunksOneAfterAnotherAndSilencesWhenOff) {
    Rig g(create_stereo_audio_out("44100 1024 out"));
    ASSERT_NE(g.dut, nullptr);
    EXPECT_STREQ(g.dut->type_key, "stereo_audio_out");
    // The value -7 marks frames that were not written, which tells them apart from written
    // silence.
    std::vector<float> left(1024, -7.0f), right(1024, -7.0f);
    float* host[2] = {left.data(), right.data()};
    AttachOutputs(g.dut, host, 2);

    FillRamp(g.In(1), 300, 1000.0f);
    FillRamp(g.In(2), 300, 2000.0f);
    g.Chunk(300);
    // Each chunk reads its inputs from index 0 again, while the write position in the host buffers
    // moves on to frame 300.
    FillRamp(g.In(1), 200, 5000.0f);
    FillRamp(g.In(2), 200, 6000.0f);
    g.Chunk(200);
    EXPECT_EQ(left[0], 1000.0f);
    EXPECT_EQ(left[299], 1299.0f);
    EXPECT_EQ(right[299], 2299.0f);
    EXPECT_EQ(left[300], 5000.0f);  // the second chunk follows the first
    EXPECT_EQ(right[499], 6199.0f);
    EXPECT_EQ(left[500], -7.0f);

    g.Deliver(1, 0.0f, PARAM_OLD_SCHOOL_INT);
    g.Chunk(100);
    // Silence must really be written here: untouched frames would add up to -14.
    for (int i = 500; i < 600; ++i) ASSERT_EQ(left[static_cast<size_t>(i)] + right[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_EQ(left[600], -7.0f);  // off still advances by exactly the chunk

    // A new block starts at the host buffers' start again.
    g.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_INT);
    AttachOutputs(g.dut, host, 2);
    g.Chunk(10);
    // The inputs still hold the ramp of the second chunk, so 5000 at frame 0 shows that attaching
    // rewound the write position.
    EXPECT_EQ(left[0], 5000.0f);
}

TEST(StereoAudioOut, WritesNothingWithoutBothPointers) {
    Rig g(create_stereo_audio_out("44100 1024 out"));
    FillRamp(g.In(1), 64, 1.0f);
    g.Chunk(64);  // never attached
    std::vector<float> left(64, -7.0f);
    float* mono[1] = {left.data()};
    // With a single channel there is no right buffer, and the left one must then stay untouched
    // too, for whole chunks and for single ticks.
    AttachOutputs(g.dut, mono, 1);
    g.Chunk(64);
    g.dut->tick(g.dut);
    EXPECT_EQ(left[0], -7.0f);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_AUDIO_OUTPUTS), 1);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_AUDIO_INPUT), 0);
    // A kind the module does not accept is refused with 0, whereas a successful attach returns 1.
    EXPECT_EQ(g.dut->attach(g.dut, ATTACH_AUDIO_INPUT, Word(nullptr)), 0);
}

// The synth attaches the host buffers of every block through the plain
// call; it places the block as the variadic attach does, and so does a
// channel count that leaves one side without a buffer.
TEST(StereoAudioOut, ThePlainOutputAttachPlacesTheBlockAsTheVariadicOne) {
    using AttachRoute = void (*)(t_module*, float**, int32_t);
    struct Case {
        const char* what;
        AttachRoute attach;
    };
    const Case cases[] = {
        {"variadic", [](t_module* m, float** channels, int32_t count) { AttachOutputs(m, channels, count); }},
        {"plain", [](t_module* m, float** channels, int32_t count) {
             // A failed ASSERT returns from this lambda only, not from the test, and it compiles
             // here because the lambda returns void.
             ASSERT_NE(m->attach_outputs, nullptr);
             m->attach_outputs(m, channels, count);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig g(create_stereo_audio_out("44100 1024 out"));
        ASSERT_NE(g.dut, nullptr);
        std::vector<float> left(64, -7.0f), right(64, -7.0f);
        float* host[2] = {left.data(), right.data()};
        c.attach(g.dut, host, 2);
        FillRamp(g.In(1), 16, 100.0f);
        FillRamp(g.In(2), 16, 200.0f);
        g.Chunk(16);
        g.Chunk(16);
        EXPECT_EQ(left[15], 115.0f);
        // Both chunks copy the same 16 input samples, so frame 31 is sample 15 of the second one:
        // 200 + 15.
        EXPECT_EQ(right[31], 215.0f);  // the second chunk follows the first
        EXPECT_EQ(left[32], -7.0f);
        c.attach(g.dut, host, 2);  // the next block starts at the start again
        FillRamp(g.In(1), 16, 300.0f);
        g.Chunk(16);
        EXPECT_EQ(left[0], 300.0f);
        c.attach(g.dut, host, 1);  // no right buffer: nothing is written
        // Fresh input values make a stray write visible. Frame 0 has to keep 300, so the
        // one-channel attach must also drop the pointers of the block before.
        FillRamp(g.In(1), 16, 400.0f);
        g.Chunk(16);
        EXPECT_EQ(left[0], 300.0f);
    }
}

TEST(StereoAudioOut, OnMessagesAreTruncatedClampedAndEchoedUnderId2) {
    struct Case {
        int kind;
        float value;
        int expected;
    };
    const Case cases[] = {
        {PARAM_OLD_SCHOOL_FLOAT, 0.7f, 0},  // truncated
        {PARAM_OLD_SCHOOL_FLOAT, 5.0f, 1},  // clamped
        {PARAM_OLD_SCHOOL_INT, 0.0f, 0},
        {PARAM_OLD_SCHOOL_INT, 1.0f, 1},
        {PARAM_INTERNAL, 1.0f, 0},          // other kinds carry 0
    };
    for (const Case& c : cases) {
        // Every case gets a new output, which starts switched on, so the cases that expect 0 show
        // that the message took effect.
        Rig g(create_stereo_audio_out("48000 1024 out"));
        // A change is posted to the writer only when the module counts as saved; the unsaved rig
        // further down posts nothing.
        g.dut->saved = 1;
        g.Deliver(1, c.value, c.kind);
        EXPECT_EQ(g.Get(1), static_cast<float>(c.expected)) << c.kind << " " << c.value;
        bool found = false;
        EXPECT_EQ(g.Get(2, &found), static_cast<float>(c.expected));
        EXPECT_TRUE(found);
        // One message goes out, carrying the echo id 2 and not the id 1 that was delivered.
        ASSERT_EQ(g.writer.messages.size(), 1u);
        EXPECT_EQ(g.writer.messages[0].param_id, 2);
        EXPECT_EQ(g.writer.Value(0), static_cast<float>(c.expected));
    }
    Rig g(create_stereo_audio_out("48000 1024 out"));
    g.Deliver(3, 0.0f, PARAM_OLD_SCHOOL_INT);  // other ids are ignored
    // Starts as true so that the call itself has to clear it for an unknown id.
    bool found = true;
    EXPECT_EQ(g.Get(3, &found), 0.0f);
    EXPECT_FALSE(found);
    EXPECT_EQ(g.Get(1), 1.0f);
    EXPECT_TRUE(g.writer.messages.empty());  // not saved: nothing posted

    std::ostringstream text;
    g.dut->save_state(g.dut, text, "");
    EXPECT_EQ(text.str(), " on 1\n");
}

TEST(StereoAudioOut, TickFiltersAndLimitsOneSampleAndMovesOn) {
    Rig g(create_stereo_audio_out("44100 1024 out"));
    std::vector<float> left(4, -7.0f), right(4, -7.0f);
    float* host[2] = {left.data(), right.data()};
    AttachOutputs(g.dut, host, 2);
    // These repeat the coefficients of a first-order filter. At 44100, w is about 3.134, which
    // gives c0 about 0.305 and c1 about 0.221.
    const float w = 138230.078125f / 44100.0f;
    const float c0 = w / (2.0f * (2.0f + w));
    const float c1 = (w - 2.0f) / (2.0f + w);
    g.In(1)[0] = 1.0f;
    g.In(2)[0] = 0.0f;
    g.dut->tick(g.dut);
    // Past input and output are still zero, so only c0 times the input is left: 0.625 x
    // atan(0.305) is about 0.185.
    const float y0 = 0.625f * std::atan(c0 * 1.0f);
    EXPECT_FLOAT_EQ(left[0], y0);
    EXPECT_EQ(right[0], 0.0f);
    g.dut->tick(g.dut);  // the previous input and output feed the next sample
    // The fed-back value is the finished output y0, after both the arctangent and the 0.625 gain,
    // not the value inside the filter.
    EXPECT_FLOAT_EQ(left[1], 0.625f * std::atan(c0 * 1.0f + c0 * 1.0f - c1 * y0));
    g.In(1)[0] = 1.0e6f;
    g.dut->tick(g.dut);
    // An arctangent stays below pi / 2, so however large the input is, the output stays below
    // about 0.982.
    EXPECT_LT(left[2], 0.625f * 1.5708f);  // limited
    EXPECT_EQ(left[3], -7.0f);
}

// A new rate given to a made output filters as an output made at that rate.
TEST(StereoAudioOut, ANewRateFiltersAsAnOutputMadeAtIt) {
    Rig moved(create_stereo_audio_out("44100 1024 out"));
    Rig made(create_stereo_audio_out("96000 1024 out"));
    // The rate changes before any sample has run, so both outputs start with an empty filter
    // history and only the coefficients could differ. Coefficients left at 44100 would show in the
    // first sample: c0 is about 0.305 there and 0.209 at 96000.
    moved.dut->set_sample_rate(moved.dut, 96000);
    std::vector<float> a(3, 0.0f), b(3, 0.0f), silent(3, 0.0f);
    float* host_a[2] = {a.data(), silent.data()};
    float* host_b[2] = {b.data(), silent.data()};
    AttachOutputs(moved.dut, host_a, 2);
    AttachOutputs(made.dut, host_b, 2);
    for (Rig* g : {&moved, &made}) {
        g->In(1)[0] = 1.0f;
        g->In(2)[0] = 0.0f;
        // The second and third ticks bring the stored input and output into play, so both
        // coefficients are compared.
        for (int i = 0; i < 3; ++i) g->dut->tick(g->dut);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]) << "sample " << i;
}

// ---- stereo_audio_in ----------------------------------------------------------------------------

TEST(StereoAudioIn, ReadsConsecutiveChunksAndRepeatsAMonoChannel) {
    Rig g(create_stereo_audio_in("44100 1024 in"));
    ASSERT_NE(g.dut, nullptr);
    EXPECT_STREQ(g.dut->type_key, "stereo_audio_in");
    TestSource mono(1, 512);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_AUDIO_INPUT), 1);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_AUDIO_OUTPUTS), 0);
    // A word carries no type, so the pointer is converted to the interface before it is turned
    // into one; the address of a base class need not equal that of the derived object.
    EXPECT_EQ(g.dut->attach(g.dut, ATTACH_AUDIO_INPUT, Word(static_cast<AudioInSource*>(&mono))), 1);
    g.Chunk(100);
    EXPECT_EQ(g.Out(1)[0], 100.0f);
    // Frame 99 of channel 0 is 100 + 99; a second channel would have started at 200.
    EXPECT_EQ(g.Out(2)[99], 199.0f);  // channel 0 again
    g.Chunk(100);
    EXPECT_EQ(g.Out(1)[0], 200.0f);  // the cursor moved on by the chunk

    TestSource stereo(2, 512);
    // A newly attached source is read from its own beginning, not from frame 200 where the last
    // one stopped.
    g.dut->attach(g.dut, ATTACH_AUDIO_INPUT, Word(static_cast<AudioInSource*>(&stereo)));
    g.Chunk(10);
    EXPECT_EQ(g.Out(1)[3], 103.0f);
    EXPECT_EQ(g.Out(2)[3], 203.0f);
    g.dut->tick(g.dut);
    // A tick puts its sample at index 0 of the outputs and reads the frame after the chunk of 10,
    // hence 100 + 10.
    EXPECT_EQ(g.Out(1)[0], 110.0f);
    EXPECT_EQ(g.Out(2)[0], 210.0f);
}

TEST(StereoAudioIn, WithoutASourceWritesSilenceAndKeepsNoState) {
    Rig g(create_stereo_audio_in("44100 1024 in"));
    // Filled with 9 first, so the zeros below must have been written by the chunk.
    for (int i = 0; i < 512; ++i) g.Out(1)[i] = g.Out(2)[i] = 9.0f;
    g.Chunk(512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(g.Out(1)[i] + g.Out(2)[i], 0.0f) << i;

    g.Deliver(1, 5.0f);  // ignored
    bool found = true;
    EXPECT_EQ(g.Get(1, &found), 0.0f);
    EXPECT_FALSE(found);
    std::ostringstream out;
    EXPECT_EQ(g.dut->save_state(g.dut, out, "  "), 0);
    EXPECT_TRUE(out.str().empty());
    // The second text has a name without a value right before the brace. Reading strictly in pairs
    // would take the brace as that value and run on into "next".
    for (const char* text : {"gain 3 mode 2 } next", "gain 3 mode } next"}) {
        std::istringstream in(text);
        g.dut->load_state(g.dut, in);
        std::string rest;
        in >> rest;
        EXPECT_EQ(rest, "next") << text;  // the block was read up to its end, and no further
    }
}

// ---- multichannel_audio_in ----------------------------------------------------------------------

TEST(MultichannelAudioIn, CopiesOnlyConnectedChannelsAndAdvancesOnce) {
    // The last list names the connected outputs, counted from 1; output n carries source channel n
    // - 1.
    Rig g(create_multichannel_audio_in("44100 1024 multi"), xj3test::kChunk, {}, {1, 5, 16});
    ASSERT_NE(g.dut, nullptr);
    EXPECT_EQ(g.dut->n_inputs, 0);
    EXPECT_EQ(g.dut->n_outputs, 16);
    TestSource source(16, 512);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_AUDIO_INPUT), 1);
    g.dut->attach(g.dut, ATTACH_AUDIO_INPUT, Word(static_cast<AudioInSource*>(&source)));
    float* scratch = g.Out(2);
    scratch[0] = 42.0f;
    g.Chunk(64);
    EXPECT_EQ(g.Out(1)[0], 100.0f);
    EXPECT_EQ(g.Out(5)[63], 563.0f);
    EXPECT_EQ(g.Out(16)[1], 1601.0f);
    EXPECT_EQ(scratch[0], 42.0f);  // unconnected outputs are not touched
    // Three channels were copied, yet the source moved only once; an advance per channel would
    // spread the channels over different frames.
    EXPECT_EQ(source.skips, 1);
    g.Chunk(64);
    // The second chunk starts at frame 64: 500 + 64.
    EXPECT_EQ(g.Out(5)[0], 564.0f);

    TestSource two(2, 512);  // channels the source lacks read as silence
    g.dut->attach(g.dut, ATTACH_AUDIO_INPUT, Word(static_cast<AudioInSource*>(&two)));
    g.Chunk(64);
    EXPECT_EQ(g.Out(1)[0], 100.0f);
    // This output still held samples from the previous source, so zero means that silence was
    // written over them.
    EXPECT_EQ(g.Out(5)[0], 0.0f);

    // With no source attached at all, a connected output is silenced as well.
    Rig none(create_multichannel_audio_in("44100 1024 multi"), xj3test::kChunk, {}, {3});
    none.Out(3)[7] = 1.0f;
    none.Chunk(64);
    EXPECT_EQ(none.Out(3)[7], 0.0f);
}

// ---- factories and registration ------------------------------------------------------------------

TEST(KeyboardIoFactories, RefuseMalformedConstructionTexts) {
    const struct {
        t_module* (*factory)(const char*);
        const char* text;
    } cases[] = {
        {create_stereo_audio_out, "44100 1024"},
        {create_stereo_audio_out, "0 1024 out"},
        {create_stereo_audio_out, nullptr},
        {create_stereo_audio_in, "fast 1024 in"},
        {create_transport, "-1 1024 t"},
        {create_master_sync_input, ""},
        {create_midi_input, "44100 1024 name"},  // the channel word is missing
        {create_midi_split, "x y z"},
        {create_multichannel_audio_in, "44100"},
    };
    for (const auto& c : cases) {
        t_module* m = c.factory(c.text);
        // Streaming a null `const char*` is undefined, so the null case prints a placeholder.
        EXPECT_EQ(m, nullptr) << (c.text ? c.text : "(null)");
        // The check above does not end the loop, so a module that was made against expectation is
        // still released here.
        module_free(m);
    }
}

TEST(KeyboardIoFactories, RegistrationWiresCatalogRowsAndExtraTypes) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    // Rows without a catalog factory name get their type created by hand before the wiring, which
    // is expected to reach every row of the table.
    for (const ModuleTypeRow& t : qvn::keyboard::kKeyboardIoModuleTypes)
        if (!t.catalog_factory_name) repo.GetCategory("Lua Synth Custom Modules")->CreateType(t.type_key);
    const int count = static_cast<int>(sizeof(qvn::keyboard::kKeyboardIoModuleTypes) / sizeof(qvn::keyboard::kKeyboardIoModuleTypes[0]));
    EXPECT_EQ(wire_module_type_rows(repo, qvn::keyboard::kKeyboardIoModuleTypes), count);
    for (const ModuleTypeRow& t : qvn::keyboard::kKeyboardIoModuleTypes) {
        SCOPED_TRACE(t.type_key);
        CModuleType* type = repo.FindType(t.type_key);
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(catalog_factory_available(*type));
        // Of these types only `midi_input` takes a channel word between the numbers and the
        // instance name.
        const bool channel_word = std::string(t.type_key) == "midi_input";
        t_module* m = type->Create(channel_word ? "44100 1024 0 io" : "44100 1024 io");
        ASSERT_NE(m, nullptr);
        // Some types are recorded under another text than their key; a null result means that the
        // key itself is used.
        const char* recorded = catalog_recorded_type_text(t.type_key);
        EXPECT_STREQ(m->type_key, recorded ? recorded : t.type_key);
        EXPECT_STREQ(m->instance_name, "io");
        module_free(m);
    }
}

}  // namespace keyboard_test
