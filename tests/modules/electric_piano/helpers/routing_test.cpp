// "res_2_input_mod", "res_mixer", "impulse_delay" and "direct_param_proxy".
#include <cmath>
#include <limits>

#include "helper_rig.h"
#include "modular/time_saver.h"
#include "modules/electric_piano/direct_param_proxy.h"
#include "modules/electric_piano/impulse_delay.h"

namespace electric_piano_test {

namespace {

TEST(ResModules, GainInOctaves) {
    const float cases[][2] = {{0.0f, 1.0f}, {1.0f, 2.0f}, {-1.0f, 0.5f}, {3.0f, 8.0f}, {0.5f, 1.4149585f}};
    Rig mod(create_res_2_input_mod(Text(44100).c_str()));
    Rig mix(create_res_mixer(Text(44100).c_str()));
    for (const auto& c : cases) {
        mod.Fill(1, 0.25f, 4);
        mod.Fill(2, c[0], 4);
        mod.Run(4);
        EXPECT_NEAR(mod.Out(1)[3], 0.25f * c[1], 1e-6f);
        const float in[4] = {0.1f, 0.2f, 0.3f, -0.5f};
        for (int i = 0; i < 4; ++i) mix.Fill(i + 1, in[i], 4);
        mix.Fill(5, c[0], 4);
        mix.Run(4);
        EXPECT_NEAR(mix.Out(1)[2], 0.4f * c[1], 1e-6f);
        EXPECT_NEAR(mix.Out(2)[2], -0.3f * c[1], 1e-6f);
    }
}

// Where an impulse at frame 0 comes out (every other frame stays 0).
TEST(ImpulseDelay, CopiesAtMultiplesOfTheDelay) {
    // The count is the number of copies after the direct sound, with its fraction dropped: 2.9
    // gives two. Spacings are cut to whole frames too: 0.001 s at 44100 is 44.1, so the copies
    // come at 44, 88 and 132.
    struct {
        int rate;
        float count, delay;
        std::vector<int> hits;
    } cases[] = {
        {44100, 2.0f, 0.01f, {0, 441, 882}},
        {44100, 0.0f, 0.01f, {0}},
        {44100, 3.0f, 0.001f, {0, 44, 88, 132}},
        {48000, 2.9f, 0.002f, {0, 96, 192}},
        {1000, 3.0f, 0.0f, {0}},  // zero spacing: every tap reads the sample just written (4x)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.count << " " << c.delay);
        Rig rig(create_impulse_delay(Text(c.rate).c_str()));
        rig.Set(1, c.count);
        rig.Set(2, c.delay);
        std::vector<int> hits;
        // Four blocks, 2048 frames, with the impulse in the first only, so copies that fall into
        // later blocks would show as well. Hits record where the output is not zero, not how loud
        // it is.
        for (int b = 0; b < 4; ++b) {
            rig.Fill(1, 0.0f, 512);
            if (b == 0) rig.In(1)[0] = 1.0f;
            rig.Run(512);
            for (int j = 0; j < 512; ++j)
                if (rig.Out(1)[j] != 0.0f) hits.push_back(b * 512 + j);
        }
        EXPECT_EQ(hits, c.hits);
    }
}

TEST(ImpulseDelay, TapsKeepTheirDistanceAcrossTheRingEndAndLongDelaysWrap) {
    Rig rig(create_impulse_delay(Text(44100).c_str()));
    auto& delay = rig.Object<qvn::electric_piano::ImpulseDelay>();
    rig.Set(1, 1.0f);
    rig.Set(2, 0.01f);
    // Starts 100 slots before the ring's end, so the write position wraps during the block. The
    // copy at frame 451 is written at slot 351 but read 441 slots back, which is again 90 before
    // the end: the read index has to wrap backwards.
    delay.SetWritePosition(qvn::electric_piano::ImpulseDelay::kRingLength - 100);
    rig.Fill(1, 0.0f, 512);
    rig.In(1)[10] = 1.0f;  // written 90 slots before the end
    rig.Run(512);
    EXPECT_EQ(rig.Out(1)[10 + 441], 1.0f);
    EXPECT_EQ(delay.WritePosition(), 512 - 100);

    // Spacings of the ring length or more wrap round it: exactly the ring
    // length reads the slot just written (the input comes out doubled).
    {
        Rig r(create_impulse_delay(Text(44100).c_str()));
        r.Set(1, 1.0f);
        r.Set(2, 65535.0f / 44100.0f);
        r.Fill(1, 0.5f, 16);
        r.Run(16);
        EXPECT_EQ(r.Out(1)[15], 1.0f);
    }
    {
        Rig r(create_impulse_delay(Text(44100).c_str()));
        r.Set(1, 1.0f);
        r.Set(2, 1.49f);
        // 44100 * 1.49 is 65709 samples, 174 more than the ring holds, so the copy appears at
        // frame 174.
        const int d1 = static_cast<int>(44100.0f * 1.49f);
        // Guards the case itself: at a spacing within the ring nothing would wrap and the loop
        // below would prove nothing.
        ASSERT_GT(d1, 65535);
        r.Fill(1, 0.0f, 512);
        r.In(1)[0] = 1.0f;
        r.Run(512);
        for (int j = 1; j < 512; ++j) EXPECT_EQ(r.Out(1)[j], j == d1 - 65535 ? 1.0f : 0.0f) << j;
    }
    // Huge and infinite delays are clamped before they become sample counts.
    const struct {
        // d1 and d3 are the distances of the first and third tap. The ceiling of 700000000 keeps
        // three times the spacing, 2100000000, below the int32_t maximum of 2147483647. A NaN
        // delay becomes 0.
        float seconds;
        int32_t d1, d3;
    } taps[] = {{0.01f, 441, 1323},
                {1e30f, 700000000, 2100000000},
                {std::numeric_limits<float>::infinity(), 700000000, 2100000000},
                {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    for (const auto& t : taps) {
        int32_t d[3];
        qvn::electric_piano::ImpulseDelay::TapDistances(44100, t.seconds, d);
        EXPECT_EQ(d[0], t.d1) << t.seconds;
        EXPECT_EQ(d[2], t.d3) << t.seconds;
    }
    for (float seconds : {1e30f, std::numeric_limits<float>::infinity()}) {
        Rig r(create_impulse_delay(Text(44100).c_str()));
        r.Set(1, 3.0f);
        r.Set(2, seconds);
        r.Fill(1, 0.5f, 16);
        r.Run(16);
        // Clamped to 700000000, the first tap wraps to 20665 slots back. Those slots are still
        // silent in the first 16 frames, so only the direct sound is heard.
        for (int j = 0; j < 16; ++j) EXPECT_EQ(r.Out(1)[j], 0.5f);
    }
}

// A target with one plain parameter that records what reaches it.
struct ProbeTarget {
    DirectParameter level;
    int changes = 0;
    int last_cause = -1;
};

// Target module for the proxy tests. Process does nothing, so the changes recorded here come
// through the parameter path alone: ParameterChanged counts them and keeps the latest cause.
class Probe : public StandardModule {
public:
    void Declare(std::istream&) override {
        level.id = 5;
        level.name = "level";
        level.min = -100.0f;
        level.max = 100.0f;
        RegisterParameter(&level, 0);
        // Counting starts after the registration, so a change reported during it would not be
        // included.
        changes = 0;
    }
    void Process(uint32_t) override {}
    void ParameterChanged(int id, int cause) override {
        if (id != 5) return;
        ++changes;
        last_cause = cause;
    }
    DirectParameter level;
    int changes = 0;
    int last_cause = -1;
};

// The caller owns the module and releases it with module_free.
t_module* MakeProbe(const char* name) {
    std::string text = std::string("44100 1024 ") + name;
    return create_standard_module<Probe>(text.c_str(), "probe", 0, 0);
}

// The cast is unchecked, so m must come from MakeProbe.
Probe& ProbeOf(t_module* m) { return *static_cast<Probe*>(standard_module_of(m)); }

// Target and parameter id travel as the two integer arguments of attach. A null target asks the
// proxy to let go of its current one.
bool AttachProxy(t_module* proxy, t_module* target, int id) {
    return proxy->attach(proxy, ATTACH_MODULE_PROXY_DECLARATION, reinterpret_cast<intptr_t>(target),
                         static_cast<intptr_t>(id)) != 0;
}

TEST(DirectParamProxy, SendsBaseValuePlusWeightedControlOnChangesOnly) {
    Rig rig(create_direct_param_proxy(Text(44100).c_str()));
    t_module* target = MakeProbe("target");
    rig.Set(1, 0.5f);
    rig.Set(2, 2.0f);
    EXPECT_EQ(rig.dut->accepts(rig.dut, ATTACH_MODULE_PROXY_DECLARATION), 1);
    EXPECT_EQ(rig.dut->accepts(rig.dut, ATTACH_POINTER), 0);
    // Attaching sends the value at once: the base 0.5, as no control input has been read yet.
    ASSERT_TRUE(AttachProxy(rig.dut, target, 5));
    EXPECT_EQ(ProbeOf(target).level.value, 0.5f);  // sent at once
    EXPECT_EQ(ProbeOf(target).last_cause, PARAM_CHANGED_LOADED);

    rig.Fill(1, 0.25f, 64);
    rig.Run(64);
    // 0.5 + 2 * 0.25, the base plus the weight times the control.
    EXPECT_EQ(ProbeOf(target).level.value, 1.0f);
    EXPECT_EQ(ProbeOf(target).last_cause, PARAM_CHANGED_MESSAGE);
    const int changes = ProbeOf(target).changes;
    // Sample 0 is still 0.25, so the value is the same as before and the target must not be called
    // again.
    rig.In(1)[5] = 0.9f;  // only the first sample of a block counts
    rig.Run(64);
    EXPECT_EQ(ProbeOf(target).changes, changes);

    rig.Set(1 + 2743, 1.0f);  // the modulation adds to "ParamValue"
    // Set forwards without waiting for a block: 0.5 + 1 + 2 * 0.25, with the control value last
    // read.
    EXPECT_EQ(ProbeOf(target).level.value, 2.0f);

    rig.In(1)[0] = -0.5f;
    rig.Idle(64);  // an idle block sends with cause 1
    // 0.5 + 1 + 2 * -0.5, the modulation still being in place.
    EXPECT_EQ(ProbeOf(target).level.value, 0.5f);
    EXPECT_EQ(ProbeOf(target).last_cause, PARAM_CHANGED_LOADED);
    module_free(target);
}

TEST(DirectParamProxy, WithoutControlInputItLeavesTheChunkLoopButStillForwards) {
    t_module* target = MakeProbe("target");
    t_module* free_proxy = create_direct_param_proxy(Text(44100).c_str());
    ASSERT_TRUE(AttachProxy(free_proxy, target, 5));
    time_saver_group group{};
    t_module* sleeper = create_direct_param_proxy(Text(44100).c_str());
    sleeper->time_saver = &group;  // its idle blocks tell the target it sleeps
    Rig wired(create_direct_param_proxy(Text(44100).c_str()));
    // The proxy settles whether it needs processing when this notification arrives, so inputs and
    // time_saver have to be set up before it.
    for (t_module* m : {free_proxy, sleeper, wired.dut}) m->notify(m, "synth_created", 0);
    EXPECT_EQ(free_proxy->processable, 0);
    EXPECT_EQ(sleeper->processable, 1);
    EXPECT_EQ(wired.dut->processable, 1);

    param_message m{};
    m.kind = PARAM_INTERNAL;
    m.param_id = 1;
    m.value.as_float = 0.75f;
    // With processing off, no block will carry the value over, so the message itself has to reach
    // the target.
    module_dispatch_message(free_proxy, &m);
    EXPECT_EQ(ProbeOf(target).level.value, 0.75f);
    EXPECT_EQ(ProbeOf(target).last_cause, PARAM_CHANGED_MESSAGE);  // as from a running proxy
    // The attached proxy goes before its target, so it never points at a released module.
    module_free(free_proxy);
    module_free(sleeper);
    module_free(target);
}

TEST(DirectParamProxy, RefusesBadTargetsAndDetaches) {
    Rig rig(create_direct_param_proxy(Text(44100).c_str()));
    t_module* target = MakeProbe("target");
    auto& proxy = rig.Object<qvn::electric_piano::DirectParamProxy>();
    EXPECT_FALSE(AttachProxy(rig.dut, rig.dut, 1));   // itself
    EXPECT_FALSE(AttachProxy(rig.dut, target, 99));   // no such parameter
    // A refused attachment must leave no target behind.
    EXPECT_EQ(proxy.Target(), nullptr);
    ASSERT_TRUE(AttachProxy(rig.dut, target, 5));
    // Attaching null counts as success, unlike the refusals above.
    EXPECT_TRUE(AttachProxy(rig.dut, nullptr, 0));     // detach
    EXPECT_EQ(proxy.Target(), nullptr);
    module_free(target);  // gone: nothing may reach it any more
    rig.Fill(1, 0.75f, 16);
    // Run and the Set below try both ways of sending, by block and by message. There is nothing
    // left to compare: a proxy that kept the old pointer would reach into released memory.
    rig.Run(16);
    rig.Set(1, 3.0f);
}

TEST(DirectParamProxy, ProxiesInARingDoNotRecurse) {
    Rig a(create_direct_param_proxy(Text(44100).c_str()));
    Rig b(create_direct_param_proxy(Text(44100).c_str()));
    ASSERT_TRUE(AttachProxy(a.dut, b.dut, 1));
    // Closes the ring: each proxy now drives the other's parameter 1, and a forward that set off
    // the next without end would exhaust the stack.
    ASSERT_TRUE(AttachProxy(b.dut, a.dut, 1));
    a.Set(1, 0.25f);
    EXPECT_EQ(module_find_parameter_by_id(b.dut, 1)->param->GetInternalValue(), 0.25f);
}

TEST(DirectParamProxy, VoiceCopiesPairWithTheTargetsCopies) {
    t_module* proxy = create_direct_param_proxy(Text(44100).c_str());
    t_module* target = MakeProbe("target");
    // Two proxy copies face three target copies, so the third target copy has no partner.
    t_module* proxy_copies[2];
    t_module* target_copies[3];
    for (int i = 0; i < 2; ++i) {
        proxy_copies[i] = create_direct_param_proxy(Text(44100).c_str());
        module_enslave(proxy, proxy_copies[i]);
    }
    for (int i = 0; i < 3; ++i) {
        target_copies[i] = MakeProbe("copy");
        module_enslave(target, target_copies[i]);
    }
    // The main proxy and each copy get their base value before the attachment, so that each has
    // 0.5 to send when it is paired.
    module_find_parameter_by_id(proxy, 1)->param->SetInternalValue(0.5f);
    for (t_module* c : proxy_copies) module_find_parameter_by_id(c, 1)->param->SetInternalValue(0.5f);
    ASSERT_TRUE(AttachProxy(proxy, target, 5));
    for (int i = 0; i < 2; ++i) {
        // Attaching the main proxy alone must pair its copies too, voice by voice. Voice numbers
        // of copies start at 1, so copy i belongs to voice i + 1.
        EXPECT_EQ(static_cast<qvn::electric_piano::DirectParamProxy*>(standard_module_of(proxy_copies[i]))->Target(),
                  module_voice(target, static_cast<uint32_t>(i + 1)));
        EXPECT_EQ(ProbeOf(module_voice(target, static_cast<uint32_t>(i + 1))).level.value, 0.5f);
    }
    EXPECT_EQ(ProbeOf(module_voice(target, 3)).level.value, 0.0f);  // no proxy copy for it
    // Detaching the main proxy has to release the copies' targets as well, and it comes before any
    // module is freed.
    static_cast<qvn::electric_piano::DirectParamProxy*>(standard_module_of(proxy))->Detach();
    for (t_module* c : proxy_copies)
        EXPECT_EQ(static_cast<qvn::electric_piano::DirectParamProxy*>(standard_module_of(c))->Target(), nullptr);
    module_free(proxy);
    module_free(target);
    for (t_module* c : proxy_copies) module_free(c);  // copies are records of their own
    for (t_module* c : target_copies) module_free(c);
}

}  // namespace

}  // namespace electric_piano_test
