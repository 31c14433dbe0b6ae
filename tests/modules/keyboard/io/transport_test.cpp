// The transport clock, its tap tempo and host sync, and the clock follower.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/module_rig.h"
#include "modular/state_text.h"
#include "modular/sync_input.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/transport_clock.h"

namespace keyboard_test {

using xj3test::Rig;
using namespace qvn::keyboard;

namespace {

enum Id { kWhole = 2, kTenths = 3, kSync = 4, kPlay = 5, kStop = 6, kTempo = 8, kSyncAlt = 9, kModulator = 10,
          kTap = 100, kTapTempo = 101 };

uint64_t g_clock_ns = 0;
uint64_t TestClock() { return g_clock_ns; }
void At(double seconds) { g_clock_ns = static_cast<uint64_t>(seconds * 1e9); }

intptr_t Word(const void* p) { return reinterpret_cast<intptr_t>(p); }

struct TransportGraph : Rig {
    TransportGraph() : Rig(create_transport("44100 1024 transport")) {
        transport_set_tap_clock(dut, TestClock);
    }
    float Tempo() const { return transport_tempo(dut); }
    void Tap(double seconds, double release_after = 0.1) {
        At(seconds);
        Deliver(kTap, 1.0f, PARAM_OLD_SCHOOL_INT);
        At(seconds + release_after);
        Deliver(kTap, 0.0f, PARAM_OLD_SCHOOL_INT);
    }
};

}  // namespace

TEST(Transport, ClockHasHalfPeriodOf45_9375SamplesAt120Bpm) {
    TransportGraph g;
    ASSERT_NE(g.dut, nullptr);
    EXPECT_FLOAT_EQ(transport_half_period(g.dut), 45.9375f);
    // Two seconds are four beats, 960 periods, 1920 edges; the last edge
    // falls one sample after them.
    int edges = 0;
    int first_high = -1;
    float last = 0.0f;
    int64_t t = 0;
    for (int block = 0; block < 173; ++block) {
        const int n = block == 172 ? 88201 - 172 * 512 : 512;
        g.Chunk(n);
        for (int i = 0; i < n; ++i, ++t) {
            const float v = g.Out(1)[i];
            if (v != last) ++edges;
            if (v == 1.0f && first_high < 0) first_high = static_cast<int>(t);
            last = v;
            ASSERT_EQ(g.Out(2)[i], 0.0f);  // not playing: the clock runs anyway
        }
    }
    EXPECT_EQ(t, 88201);
    EXPECT_EQ(edges, 1920);
    EXPECT_EQ(first_high, 45);

    g.Deliver(kTempo, 60.0f);
    EXPECT_FLOAT_EQ(transport_half_period(g.dut), 91.875f);
    g.Deliver(kTempo, 0.0f);  // no tempo: the clock holds its level
    g.Chunk(512);
    EXPECT_EQ(g.Out(1)[0], g.Out(1)[511]);
    g.Deliver(kTempo, 60.0f);
    g.dut->set_sample_rate(g.dut, 48000);
    EXPECT_FLOAT_EQ(transport_half_period(g.dut), 100.0f);
}

TEST(Transport, TypedTempoWholePartAndTenths) {
    struct Step {
        int id;
        float value;
        float tempo;  // afterwards
        int whole;    // get id 2
        int tenths;   // get id 3
    };
    const std::vector<Step> steps = {
        {kTempo, 120.5f, 120.5f, 119, 5},
        {kWhole, 139.0f, 140.5f, 139, 5},
        {kTenths, 7.0f, 140.7f, 139, 7},
        {kTempo, 99.96f, 99.96f, 99, 0},  // shown as 100.0
        {kTenths, 3.0f, 100.3f, 99, 3},
        {kTempo, 120.2f, 120.2f, 119, 2},  // 120.19999… still shows tenths 2
    };
    TransportGraph g;
    for (const Step& s : steps) {
        g.Deliver(s.id, s.value, s.id == kTempo ? PARAM_INTERNAL : PARAM_OLD_SCHOOL_INT);
        EXPECT_FLOAT_EQ(g.Tempo(), s.tempo) << s.id << " " << s.value;
        EXPECT_EQ(g.Get(kWhole), static_cast<float>(s.whole)) << s.tempo;
        EXPECT_EQ(g.Get(kTenths), static_cast<float>(s.tenths)) << s.tempo;
    }
    g.Deliver(kTempo, 90.0f, PARAM_OLD_SCHOOL_FLOAT);  // id 8 takes internal values only
    EXPECT_FLOAT_EQ(g.Tempo(), 120.2f);
    EXPECT_FLOAT_EQ(g.Get(kTempo), 120.2f);
}

TEST(Transport, ModulatorScalesTheTempoInOctavesAndStateKeepsTheEffectiveTempo) {
    TransportGraph g;
    g.dut->saved = 1;
    g.Deliver(kModulator, 1.0f);
    EXPECT_FLOAT_EQ(g.Tempo(), 240.0f);
    EXPECT_FLOAT_EQ(g.Get(kModulator), 1.0f);
    std::ostringstream out;
    g.dut->save_state(g.dut, out, "  ");
    EXPECT_EQ(out.str(), "   tempo       240\n   sync_on_off 0\n");

    g.Deliver(kModulator, 0.0f);
    EXPECT_FLOAT_EQ(g.Tempo(), 120.0f);
    std::istringstream in("tempo 93.5 sync_on_off 0 colour red }");
    g.dut->load_state(g.dut, in);
    EXPECT_FLOAT_EQ(g.Tempo(), 93.5f);
    g.Deliver(kModulator, -1.0f);  // the loaded tempo became the base tempo
    EXPECT_FLOAT_EQ(g.Tempo(), 46.75f);
    for (int id : {kSync, kSyncAlt, kWhole, kTenths, kPlay}) EXPECT_TRUE(g.writer.Posted(id)) << id;

    // The last: a key without value, whose "}" closes the block; what follows is not this block's.
    for (const char* bad : {"tempo abc }", "tempo -5 }", "tempo 1e40 }", "sync_on_off }\n tempo 60 }"}) {
        std::istringstream text(bad);
        g.dut->load_state(g.dut, text);
        EXPECT_FLOAT_EQ(g.Tempo(), 46.75f) << bad;  // a bad value keeps the tempo
    }

    // Damage counts as a fault of the load (so the state is refused); what the
    // module itself writes, and keys of other versions, do not.
    const struct {
        const char* text;
        int faults;
    } cases[] = {{"tempo 0 sync_on_off 0 }", 0}, {"colour red }", 0},      {"tempo abc }", 1},
                 {"sync_on_off x }", 1},         {"\xdf sync_on_off 1 }", 2}, {"tempo }", 1}};
    for (const auto& c : cases) {
        std::istringstream text(c.text);
        const int before = state_load_faults();
        g.dut->load_state(g.dut, text);
        EXPECT_EQ(state_load_faults() - before, c.faults) << c.text;
    }
}

TEST(Transport, PlayGateAndRestartPulse) {
    TransportGraph g;
    g.dut->saved = 1;
    g.Deliver(kPlay, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(g.Get(kPlay), 1.0f);
    g.Chunk(64);
    EXPECT_EQ(g.Out(2)[0] + g.Out(2)[63], 2.0f);
    EXPECT_EQ(g.Out(3)[0], 0.0f);

    g.Deliver(kStop, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_TRUE(g.writer.Posted(kPlay));
    g.Chunk(64);
    EXPECT_EQ(g.Out(2)[10], 0.0f);
    EXPECT_EQ(g.Out(3)[0], 1.0f);
    EXPECT_EQ(g.Out(3)[1], 0.0f);
    g.Chunk(64);
    EXPECT_EQ(g.Out(3)[0], 0.0f);  // one pulse only
}

TEST(Transport, TapTempo) {
    TransportGraph g;
    g.dut->saved = 1;
    g.Tap(10.0);
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 120.0f);  // one tap: the current tempo
    g.Tap(10.5);
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 120.0f);
    g.Chunk(16);
    EXPECT_TRUE(g.writer.Posted(kTapTempo));
    g.Tap(11.25);  // 80 BPM: the mean of 120 and 80
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 100.0f);
    g.Tap(11.5);  // 240 BPM
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), (120.0f + 80.0f + 240.0f) / 3.0f);
    g.Tap(12.1);  // 100 BPM; only the last three intervals count
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), (80.0f + 240.0f + 100.0f) / 3.0f);

    g.Deliver(kTempo, 90.0f);
    g.Tap(15.0);  // a pause of more than 2 s starts a new series
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 90.0f);
    g.Tap(15.5, 1.5);  // held longer than a second: the series ends
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 120.0f);
    g.Tap(17.5);
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 90.0f);
    g.Tap(17.9);
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 150.0f);

    At(18.0);  // a repeated press without release is one tap
    g.Deliver(kTap, 1.0f, PARAM_OLD_SCHOOL_INT);
    At(18.2);
    g.Deliver(kTap, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), (150.0f + 600.0f) / 2.0f);
}

TEST(Transport, FollowsAHostDrivenSyncPort) {
    TransportGraph g;
    g.dut->saved = 1;
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_SYNC_INPUT), 1);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_MIDI_INPUT), 0);

    CSyncInputPort free_running;
    free_running.current.playing = 1;
    free_running.current.tempo = 77.0f;
    g.dut->attach(g.dut, ATTACH_SYNC_INPUT, Word(&free_running));
    g.Deliver(kSync, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(g.Get(kSync), 1.0f);  // requested
    EXPECT_TRUE(g.writer.Posted(kWhole));
    g.Chunk(32);
    EXPECT_FLOAT_EQ(g.Tempo(), 120.0f);  // still local
    EXPECT_EQ(g.Out(2)[0], 0.0f);

    QvnSyncInputPort host;
    host.current.playing = 1;
    host.current.tempo = 100.0f;
    g.dut->attach(g.dut, ATTACH_SYNC_INPUT, Word(&host));
    g.Chunk(32);
    EXPECT_FLOAT_EQ(g.Tempo(), 100.0f);
    EXPECT_EQ(g.Out(2)[31], 1.0f);
    EXPECT_EQ(g.Out(3)[0], 1.0f);  // the host started playing
    EXPECT_FLOAT_EQ(transport_half_period(g.dut), 44100.0f / 800.0f);

    g.Deliver(kModulator, 1.0f);  // the host tempo is modulated too
    host.current.tempo = 90.0f;
    g.Chunk(32);
    EXPECT_FLOAT_EQ(g.Tempo(), 180.0f);
    EXPECT_EQ(g.Out(3)[0], 0.0f);
    g.Tap(1.0);  // taps are ignored while synced
    g.Tap(1.5);
    EXPECT_FLOAT_EQ(g.Get(kTapTempo), 180.0f);

    std::ostringstream out;
    g.dut->save_state(g.dut, out, "");
    EXPECT_NE(out.str().find(" sync_on_off 1"), std::string::npos);

    g.Deliver(kSyncAlt, 0.0f, PARAM_OLD_SCHOOL_INT);  // off: back to the base tempo
    EXPECT_FLOAT_EQ(g.Tempo(), 240.0f);
    EXPECT_EQ(g.Get(kSync), 0.0f);
    host.current.tempo = 60.0f;
    g.Chunk(32);
    EXPECT_FLOAT_EQ(g.Tempo(), 240.0f);

    g.Deliver(kSyncAlt, 1.0f, PARAM_OLD_SCHOOL_INT);  // a host-driven port syncs at once
    EXPECT_EQ(g.Get(kSyncAlt), 1.0f);
    g.Chunk(32);
    EXPECT_FLOAT_EQ(g.Tempo(), 120.0f);

    std::istringstream in("sync_on_off 0 }");
    g.dut->load_state(g.dut, in);
    EXPECT_EQ(g.Get(kSync), 0.0f);
}

TEST(Transport, LookupOfTransportModules) {
    TransportGraph g;
    g.Deliver(kTempo, 133.0f);
    EXPECT_EQ(module_as_transport(g.dut), g.dut);
    EXPECT_FLOAT_EQ(transport_tempo(g.dut), 133.0f);
    t_module* other = create_stereo_audio_out("44100 1024 out");
    EXPECT_EQ(module_as_transport(other), nullptr);
    EXPECT_FLOAT_EQ(transport_tempo(other), 120.0f);
    EXPECT_FLOAT_EQ(transport_tempo(nullptr), 120.0f);
    module_free(other);
}

TEST(MasterSyncInput, CopiesTheThreeClockBuffers) {
    Rig g(create_master_sync_input("44100 1024 sync"));
    ASSERT_NE(g.dut, nullptr);
    EXPECT_STREQ(g.dut->type_key, "transport_slave");
    EXPECT_EQ(g.dut->accepts(g.dut, 9), 1);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_SYNC_INPUT), 0);
    std::vector<float> clock(64, 1.0f), reset(64, 0.5f);
    g.Out(2)[3] = 7.0f;
    EXPECT_EQ(g.dut->attach(g.dut, 9, Word(clock.data()), Word(nullptr), Word(reset.data())), 1);
    g.Chunk(64);
    EXPECT_EQ(g.Out(1)[63], 1.0f);
    EXPECT_EQ(g.Out(2)[3], 0.0f);  // a missing buffer gives zeros
    EXPECT_EQ(g.Out(3)[0], 0.5f);
}

}  // namespace keyboard_test
