// The tremolo family: fades, the indicator, clock sync, the three kinds'
// wave, gain, ports and state texts, and the settings a new sample rate keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "parameters/parameter.h"
#include "modular/state_text.h"
#include "modular/sync/sync_clock.h"
#include "modular/wires.h"
#include "modules/effects/dsp/tremolo.h"
#include "modules/effects/tremolo.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

constexpr int kOnOff = kTremoloOnOffId;

std::string SavedText(t_module* m) {
    module_set_saved(m, 1);
    std::ostringstream out;
    module_save_state(m, &out);
    return out.str();
}

void Load(t_module* m, const std::string& body) {
    module_set_saved(m, 1);
    std::istringstream in("tremolo t version 1\n{\n" + body + "}\n");
    module_load_state(m, &in);
}

TEST(Tremolo, SwitchedOffByMessageFadesOver100msThenCopiesExactly) {
    Rig r(create_velmora_tremolo("44100 1024 t"));
    r.Set(kTremoloStereoId, 1.0f);
    r.Fill(3, 0.5f);
    r.Run();
    r.Set(kOnOff, 0.0f);
    EXPECT_TRUE(TremoloKernelOf(r.dut).FadingOut());
    // 100 ms is 4410 samples: still fading after 8 blocks, done after 10.
    bool modulated = false;
    for (int b = 0; b < 8; ++b) {
        r.Run();
        for (int i = 0; i < 512; ++i) modulated = modulated || r.Out(1)[i] != 0.5f || r.Out(2)[i] != 0.5f;
    }
    EXPECT_TRUE(modulated);
    for (int b = 0; b < 3; ++b) r.Run();
    EXPECT_FALSE(TremoloKernelOf(r.dut).FadingOut());
    r.Run();
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(r.Out(1)[i], 0.5f) << i;
        ASSERT_EQ(r.Out(2)[i], 0.5f) << i;
    }
    // On again: the depth ramps up from 0 over 100 ms.
    r.Set(kOnOff, 1.0f);
    EXPECT_EQ(TremoloKernelOf(r.dut).Depth(), 0.0f);
    for (int b = 0; b < 10; ++b) r.Run();
    EXPECT_EQ(TremoloKernelOf(r.dut).Depth(), 1.0f);
}

// The wave-mix kind lowers its gain with the depth. Switched off before its
// first block (as a graph starts it) it passes the input; switched on later
// by message it starts from that bypass, at gain 1, and lowers the gain as
// the depth fades in: the audio does not step.
TEST(Tremolo, SwitchedOnLaterTheLoweredGainFadesInFromTheBypass) {
    Rig r(create_tremolo_with_wave_mix("44100 1024 t"));
    r.Fill(3, 0.5f);
    r.Fill(4, 0.5f);
    r.Set(kOnOff, 0.0f);
    for (int b = 0; b < 3; ++b) r.Run();
    ASSERT_EQ(r.Out(1)[511], 0.5f) << "off: the input passes";
    r.Set(kOnOff, 1.0f);
    r.Run();
    EXPECT_NEAR(r.Out(1)[0], 0.5f, 1e-3f);
    EXPECT_NEAR(r.Out(2)[0], 0.5f, 1e-3f);
    for (int i = 1; i < 512; ++i) ASSERT_NEAR(r.Out(1)[i], r.Out(1)[i - 1], 1e-3f) << i;
}

// Switched off, the audio passes untouched while the clock and the lamp
// move on exactly as in a running tremolo at depth 0 (the same phase bit for
// bit, the same indicator posts), whatever the block size and rate factor
// (the last one past the limit of half a cycle per sample).
TEST(Tremolo, SwitchedOffTheClockAndLampRunAsWhenOn) {
    struct Case {
        int32_t frames;
        float rate_factor;
    };
    for (const Case c : {Case{1, 1.0f}, Case{7, 1.0f}, Case{32, 3.7f}, Case{512, 0.3f}, Case{32, 5000.0f}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, rate x" << c.rate_factor);
        Tremolo off, on;
        for (Tremolo* t : {&off, &on}) {
            t->Init(44100.0f, Tremolo::Wave::kClassic, 0.0f);
            t->SetSpeed(517.0f);
            t->SetRateFactor(c.rate_factor);
        }
        off.SetOn(false);
        on.SetOn(true);
        std::vector<float> in(static_cast<size_t>(c.frames)), out_l(in.size()), out_r(in.size()), on_l(in.size()),
            on_r(in.size());
        int posts = 0;
        for (int block = 0, done = 0; done < 30000; ++block, done += c.frames) {
            for (size_t i = 0; i < in.size(); ++i) in[i] = 0.001f * static_cast<float>((block * 31 + i * 7) % 100);
            const int32_t shown_off =
                off.Process(nullptr, nullptr, in.data(), in.data(), out_l.data(), out_r.data(), c.frames);
            const int32_t shown_on =
                on.Process(nullptr, nullptr, in.data(), in.data(), on_l.data(), on_r.data(), c.frames);
            ASSERT_EQ(shown_off, shown_on) << block;
            posts += shown_off >= 0 ? 1 : 0;
            ASSERT_EQ(std::memcmp(&off.Clock().phase, &on.Clock().phase, sizeof(float)), 0) << block;
            ASSERT_EQ(std::memcmp(out_l.data(), in.data(), in.size() * sizeof(float)), 0) << block;
            ASSERT_EQ(std::memcmp(out_r.data(), in.data(), in.size() * sizeof(float)), 0) << block;
        }
        EXPECT_GE(posts, 5);
    }
}

TEST(Tremolo, LoadedOnOffSwitchesAtTheNextBlockWithoutAFade) {
    Rig r(create_tremolo("44100 1024 t"));
    r.Fill(1, 0.25f);
    r.Run();
    Load(r.dut, "on_off 0\n");
    r.Run();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out(1)[i], 0.25f) << i;
}

TEST(Tremolo, IndicatorPostsChangedSteppedValuesEvery2502Samples) {
    Rig r(create_tremolo("44100 1024 t"));
    r.Set(kTremoloSpeedId, 9.0f);  // slow: consecutive looks often see the same step
    std::vector<int> frames_of_posts;
    int frame = 0;
    for (int b = 0; b < 800; ++b) {
        const size_t before = r.writer.messages.size();
        r.Run();
        frame += 512;
        if (r.writer.messages.size() > before) frames_of_posts.push_back(frame);
    }
    ASSERT_GE(r.writer.messages.size(), 16u);
    int last = 0;  // the indicator starts at 0
    for (const param_message& m : r.writer.messages) {
        EXPECT_EQ(m.kind, PARAM_OLD_SCHOOL_INT);
        EXPECT_EQ(m.param_id, kTremoloIndicatorId);
        EXPECT_EQ(m.value.as_int % 4, 0);
        EXPECT_GE(m.value.as_int, 0);
        EXPECT_LE(m.value.as_int, 32);
        EXPECT_NE(m.value.as_int, last);  // only changes are posted
        last = m.value.as_int;
    }
    // A look every 2502 samples: never two posts within one period.
    for (size_t i = 1; i < frames_of_posts.size(); ++i) EXPECT_GE(frames_of_posts[i] - frames_of_posts[i - 1], 2048);
    // At 9 cycles per minute a look sees a new step less often than it looks.
    EXPECT_LT(r.writer.messages.size(), 800u * 512u / 2502u);
}

TEST(Tremolo, SyncedClockTakesItsIncrementFromPulseSpacing) {
    for (auto factory : {create_velmora_tremolo, create_tremolo_with_wave_mix}) {
        Rig r(factory("44100 1024 t"));
        r.Set(kTremoloSyncId, 3.0f);
        const int n = 100;
        std::fill(r.In(1), r.In(1) + 512, 0.0f);
        // Edges at 10, 10 + n, 10 + 2n: the first one only starts counting.
        for (int e : {10, 10 + n, 10 + 2 * n}) r.In(1)[e] = 1.0f;
        r.Run();
        const float cycle = get_sync_value_beats()[3] * 0.25f;
        EXPECT_FLOAT_EQ(TremoloKernelOf(r.dut).Clock().increment, 1.0f / (240.0f * n * cycle));
        // Back to free running: the speed's increment again.
        r.Set(kTremoloSyncId, 0.0f);
        EXPECT_FLOAT_EQ(TremoloKernelOf(r.dut).Clock().increment, 2.0f / 44100.0f);
    }
}

TEST(Tremolo, WaveMixKindStartsCentredAndLowersTheGainBy3dBAtFullDepth) {
    Rig r(create_tremolo_with_wave_mix("44100 1024 t"));
    r.Fill(3, 1.0f);
    r.Fill(4, 1.0f);
    r.Run();
    EXPECT_NEAR(TremoloKernelOf(r.dut).Gain(), 0.7071f, 1e-3f);
    // Phase 0 on the first sample: the centred triangle is 0.
    EXPECT_NEAR(r.Out(1)[0], 0.7071f, 1e-3f);
    // Kinds 1 and 2 start at the bottom of the triangle with unity gain.
    Rig classic(create_tremolo("44100 1024 t"));
    classic.Fill(1, 1.0f);
    classic.Run();
    EXPECT_EQ(TremoloKernelOf(classic.dut).Gain(), 1.0f);
    EXPECT_NEAR(classic.Out(1)[0], 0.0f, 1e-6f);
}

TEST(Tremolo, RhodesWaveIsASquareWithRampedEdges) {
    Rig r(create_tremolo("44100 1024 t"));
    r.Set(kTremoloWaveTypeId, 1.0f);
    r.Set(kTremoloDepthId, 0.5f);
    r.Fill(1, 1.0f);
    std::vector<float> y = r.Render(100);
    float low = 2.0f, high = 0.0f;
    for (float v : y) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_NEAR(low, 0.5f, 1e-4f);
    EXPECT_NEAR(high, 1.5f, 1e-4f);
    // No sample-to-sample jump larger than one 53 ms edge step (1 / 2337 x 2 x 0.5).
    for (size_t i = 1; i < y.size(); ++i) ASSERT_LT(std::fabs(y[i] - y[i - 1]), 1.0f / 2337.0f + 1e-5f) << i;
}

TEST(Tremolo, WaveMixKindWithoutRightInputProcessesTheLeftIntoBoth) {
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* source = module_alloc(0);
    module_init(source, 0, 3);
    t_module* dut = create_tremolo_with_wave_mix("44100 1024 t");
    ASSERT_NE(dut, nullptr);
    t_module* sink = module_alloc(0);
    module_init(sink, 2, 0);
    for (t_module* m : {source, dut, sink}) module_add_child(root, m);
    for (int i = 1; i <= 3; ++i) connect_ports(source, i, dut, i);
    for (int i = 1; i <= 2; ++i) connect_ports(dut, i, sink, i);
    t_buffer_pool* pool = buffer_pool_new(512);
    module_tree_bind_buffers(pool, root);
    param_message msg{};
    msg.kind = PARAM_INTERNAL;
    msg.param_id = kTremoloStereoId;
    msg.value.as_float = 1.0f;
    module_dispatch_message(dut, &msg);
    float* in = module_output_buffer(source, 3);
    for (int i = 0; i < 512; ++i) in[i] = 1.0f;
    for (int b = 0; b < 4; ++b) dut->process(dut, 512);
    const float g = TremoloKernelOf(dut).Gain();
    for (int i = 0; i < 512; ++i) {
        // left = g (1 + m), right = g (1 - m): they sum to 2 g.
        ASSERT_NEAR(module_output_buffer(dut, 1)[i] + module_output_buffer(dut, 2)[i], 2.0f * g, 1e-5f) << i;
    }
    EXPECT_NE(module_output_buffer(dut, 1)[100], module_output_buffer(dut, 2)[100]);
    module_free(root);
    buffer_pool_free(pool);
}

TEST(Tremolo, PhaseAdvanceIsLimitedBelowHalfACyclePerSample) {
    Rig r(create_tremolo("44100 1024 t"));
    r.Set(kTremoloSpeedId, 1150.0f);
    r.Set(kTremoloSpeedId + 2743, 20.0f);  // 2^20 times faster
    r.Run(1);
    const float first = TremoloKernelOf(r.dut).Clock().phase;
    r.Run(1);
    EXPECT_NEAR(TremoloKernelOf(r.dut).Clock().phase - first, 0.49999f, 1e-6f);
}

// The rate factor and the depth's gain are kept between blocks: a later
// change of the speed modulation or of the depth still takes effect.
TEST(Tremolo, LaterSpeedModulationAndDepthTakeEffect) {
    Rig r(create_tremolo_with_wave_mix("44100 1024 t"));
    r.Fill(3, 1.0f);
    r.Fill(4, 1.0f);
    const auto advance = [&r] {
        r.Run(1);
        const float before = TremoloKernelOf(r.dut).Clock().phase;
        r.Run(1);
        return TremoloKernelOf(r.dut).Clock().phase - before;
    };
    r.Run(64);
    const float plain = advance();
    for (float octaves : {1.0f, 0.0f, -2.0f}) {
        r.Set(kTremoloSpeedId + 2743, octaves);
        EXPECT_NEAR(advance(), plain * std::exp2(octaves), 1e-8f) << octaves;
    }
    r.Set(kTremoloDepthId, 0.5f);
    for (int b = 0; b < 24; ++b) r.Run(512);  // past the 100 ms glide
    EXPECT_NEAR(TremoloKernelOf(r.dut).Gain(), std::exp2(-0.25f), 1e-3f);
}

TEST(Tremolo, StateBlocksAreHeadedTremoloAndSaveTheKindsOwnParameters) {
    struct Case {
        t_module* (*factory)(const char*);
        int version;
        std::vector<std::string> saved, not_saved;
    } cases[] = {
        {create_tremolo, 1, {"on_off", "sync_index", "speed", "depth", "mono_stereo", "wave_type", "frequency"},
         {"wave_mix "}},
        {create_velmora_tremolo, 2, {"on_off", "sync_index", "speed", "depth", "mono_stereo", "wave_type"},
         {"wave_mix ", "frequency"}},
        {create_tremolo_with_wave_mix, 3, {"on_off", "sync_index", "speed", "depth", "mono_stereo", "wave_mix"},
         {"wave_type", "frequency"}},
    };
    for (const Case& c : cases) {
        t_module* m = c.factory("44100 1024 trem");
        ASSERT_NE(m, nullptr);
        const std::string text = SavedText(m);
        EXPECT_EQ(text.rfind("tremolo trem version " + std::to_string(c.version), 0), 0u) << text;
        for (const std::string& key : c.saved) EXPECT_NE(text.find(" " + key + " "), std::string::npos) << key << text;
        for (const std::string& key : c.not_saved) EXPECT_EQ(text.find(key), std::string::npos) << key << text;
        module_free(m);
    }
}

TEST(Tremolo, LegacyFrequencyLineSetsTheSpeedAndEndsSyncInOldTexts) {
    // Kind 1 always reads texts as version 1: its frequency line wins.
    Rig r(create_tremolo("44100 1024 t"));
    Load(r.dut, "speed 300\nsync_index 3\nfrequency 2\n");
    t_param_link* speed = module_find_parameter_by_name(r.dut, "speed");
    t_param_link* sync = module_find_parameter_by_name(r.dut, "sync_index");
    EXPECT_FLOAT_EQ(speed->param->GetInternalValue(), 120.0f);
    EXPECT_EQ(sync->param->GetInternalValue(), 0.0f);
    EXPECT_FALSE(TremoloKernelOf(r.dut).Clock().external);
    EXPECT_FLOAT_EQ(TremoloKernelOf(r.dut).Clock().increment, 2.0f / 44100.0f);

    // What the catalog type saves it reads back at the same speed (unsynced).
    r.Set(kTremoloSpeedId, 300.0f);
    r.Set(kTremoloSyncId, 3.0f);
    const std::string saved = SavedText(r.dut);
    Rig again(create_tremolo("44100 1024 t"));
    module_set_saved(again.dut, 1);
    std::istringstream text(saved);
    module_load_state(again.dut, &text);
    EXPECT_FLOAT_EQ(module_find_parameter_by_name(again.dut, "speed")->param->GetInternalValue(), 300.0f);
    EXPECT_FLOAT_EQ(TremoloKernelOf(again.dut).Clock().increment, 5.0f / 44100.0f);

    // A version-2 text of the instrument's tremolo keeps its speed and sync.
    Rig v(create_velmora_tremolo("44100 1024 t"));
    module_set_saved(v.dut, 1);
    std::istringstream in("tremolo t version 2\n{\nspeed 300\nsync_index 3\n}\n");
    module_load_state(v.dut, &in);
    EXPECT_FLOAT_EQ(module_find_parameter_by_name(v.dut, "speed")->param->GetInternalValue(), 300.0f);
    EXPECT_TRUE(TremoloKernelOf(v.dut).Clock().external);
}

TEST(Tremolo, NewSampleRateKeepsSpeedAndSync) {
    Rig r(create_velmora_tremolo("44100 1024 t"));
    r.Set(kTremoloSpeedId, 300.0f);
    r.dut->set_sample_rate(r.dut, 48000);
    EXPECT_FLOAT_EQ(TremoloKernelOf(r.dut).Clock().increment, 5.0f / 48000.0f);
    EXPECT_FLOAT_EQ(TremoloKernelOf(r.dut).Clock().tempo, 300.0f);
    r.Set(kTremoloSyncId, 8.0f);
    r.dut->set_sample_rate(r.dut, 96000);
    EXPECT_TRUE(TremoloKernelOf(r.dut).Clock().external);
    EXPECT_FLOAT_EQ(TremoloKernelOf(r.dut).Clock().length_bars, get_sync_value_beats()[8] * 0.25f);
    // Sync off again: the kept speed at the new rate.
    r.Set(kTremoloSyncId, 0.0f);
    EXPECT_FLOAT_EQ(TremoloKernelOf(r.dut).Clock().increment, 5.0f / 96000.0f);
}

TEST(Tremolo, MalformedConstructionTextIsRefused) {
    for (const char* text : {"", "44100", "x 1024 t", "0 1024 t", "nan 1024 t"})
        EXPECT_EQ(create_tremolo(text), nullptr) << text;
    EXPECT_EQ(create_tremolo(nullptr), nullptr);
}

}  // namespace

}  // namespace effects_test
