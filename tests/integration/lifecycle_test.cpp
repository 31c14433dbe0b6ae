// The built plug-in through a DAW's lifecycle and threads: several instances
// in one process, instances opened and closed over and over, and the host's
// other threads calling in (parameters, chunks, suspend and resume at a new
// rate, editor open and close) while its audio thread renders. Best run under
// ThreadSanitizer and AddressSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/wait_until.h"
#include "tools/host/plugin_host.h"

using namespace vst2;

namespace {

constexpr int kBlock = 256;

bool HavePlugin() { return !PluginUnderTest().empty(); }

// Renders blocks straight through the AEffect, as a host's audio thread does:
// a chord every few blocks, released a few blocks later.
class Player {
public:
    explicit Player(AEffect* effect) : effect_(effect), left_(kBlock), right_(kBlock) {}

    // One block; true when it was finite throughout.
    bool Block() {
        const bool on = block_ % 16 < 8;
        if (block_ % 8 == 0) {
            const int root = 48 + (block_ / 16) % 12;
            VstMidiEvent midi[3] = {};
            alignas(VstEvents) char storage[sizeof(VstEvents) + 3 * sizeof(VstEvent*)] = {};
            auto* list = reinterpret_cast<VstEvents*>(storage);
            auto** slots = reinterpret_cast<VstEvent**>(storage + offsetof(VstEvents, events));
            for (int i = 0; i < 3; ++i) {
                midi[i].type = kVstMidiType;
                midi[i].byteSize = sizeof(VstMidiEvent);
                midi[i].deltaFrames = 17 * i;
                midi[i].midiData[0] = static_cast<char>(on ? 0x90 : 0x80);
                midi[i].midiData[1] = static_cast<char>(root + 4 * i);
                midi[i].midiData[2] = static_cast<char>(on ? 100 : 64);
                slots[i] = reinterpret_cast<VstEvent*>(&midi[i]);
            }
            list->numEvents = 3;
            effect_->dispatcher(effect_, effProcessEvents, 0, 0, list, 0.0f);
        }
        float* outs[2] = {left_.data(), right_.data()};
        effect_->processReplacing(effect_, nullptr, outs, kBlock);
        ++block_;
        bool finite = true;
        float peak = reset_.exchange(false) ? 0.0f : peak_.load();
        for (int k = 0; k < kBlock; ++k) {
            if (!std::isfinite(left_[k]) || !std::isfinite(right_[k])) finite = false;
            peak = std::max(peak, std::max(std::fabs(left_[k]), std::fabs(right_[k])));
        }
        peak_.store(peak);
        return finite;
    }

    // Asked for from another thread while this one renders: the next block
    // starts the peak afresh.
    float Peak() const { return peak_.load(); }
    void ResetPeak() {
        peak_.store(0.0f);
        reset_.store(true);
    }

private:
    AEffect* effect_;
    std::vector<float> left_, right_;
    int block_ = 0;
    std::atomic<float> peak_{0.0f};
    std::atomic<bool> reset_{false};
};

struct Instance {
    xj3host::PluginHost host;
    bool Open(double rate = 44100.0) {
        host.SetOffline(false);
        return host.Load(PluginUnderTest()) && host.Start(rate, kBlock);
    }
};

}  // namespace

// Two instances render on their own audio threads at once; closing either one
// first leaves the other playing.
TEST(PluginLifecycle, TwoInstancesPlayTogetherAndCloseInEitherOrder) {
    if (!HavePlugin()) GTEST_SKIP() << "the plug-in library is not built";
    for (const bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "first closes first" : "second closes first");
        Instance a, b;
        ASSERT_TRUE(a.Open(44100.0)) << a.host.Error();
        ASSERT_TRUE(b.Open(48000.0)) << b.host.Error();
        Player pa(a.host.Effect()), pb(b.host.Effect());
        std::atomic<bool> finiteA{true}, finiteB{true};
        auto play = [](Player& p, std::atomic<bool>& finite, int blocks) {
            for (int i = 0; i < blocks; ++i)
                if (!p.Block()) finite = false;
        };
        std::thread ta(play, std::ref(pa), std::ref(finiteA), 200);
        std::thread tb(play, std::ref(pb), std::ref(finiteB), 200);
        ta.join();
        tb.join();
        EXPECT_TRUE(finiteA && finiteB);
        EXPECT_GT(pa.Peak(), 1e-4f);
        EXPECT_GT(pb.Peak(), 1e-4f);

        Instance& closed = firstClosesFirst ? a : b;
        Instance& kept = firstClosesFirst ? b : a;
        Player& keptPlayer = firstClosesFirst ? pb : pa;
        // The survivor keeps rendering on its thread while the other closes.
        keptPlayer.ResetPeak();
        std::atomic<bool> finiteKept{true};
        std::thread tk(play, std::ref(keptPlayer), std::ref(finiteKept), 200);
        closed.host.Close();
        tk.join();
        EXPECT_TRUE(finiteKept);
        EXPECT_GT(keptPlayer.Peak(), 1e-4f);
        kept.host.Close();
    }
}

// Instances opened, played and closed in a row: every one boots and sounds,
// and nothing one leaves behind disturbs the next.
TEST(PluginLifecycle, FiftyInstancesInARowEachSound) {
    if (!HavePlugin()) GTEST_SKIP() << "the plug-in library is not built";
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Instance i;
        ASSERT_TRUE(i.Open()) << i.host.Error();
        Player p(i.host.Effect());
        for (int b = 0; b < 8; ++b) ASSERT_TRUE(p.Block());
        EXPECT_GT(p.Peak(), 1e-4f);
        i.host.Close();
    }
}

// While the audio thread renders, another thread does what a DAW's interface
// and automation threads do: parameter writes and reads, chunk save and load,
// editor open and close with a null parent, editor idle, and now and then
// suspend and resume at a new rate. Careful hosts hold the audio thread
// between two blocks around the suspend; others let blocks keep coming, which
// must then render silence rather than run into the synth being rebuilt.
TEST(PluginLifecycle, HostThreadsCallInWhileTheAudioThreadRenders) {
    if (!HavePlugin()) GTEST_SKIP() << "the plug-in library is not built";
    for (const bool holdAudio : {true, false}) {
        SCOPED_TRACE(holdAudio ? "audio held around suspend" : "audio keeps running through suspend");
        Instance inst;
        ASSERT_TRUE(inst.Open()) << inst.host.Error();
        AEffect* e = inst.host.Effect();
        ASSERT_GT(e->numParams, 0);

        std::mutex engine;  // held by the audio thread per block, by a careful host around suspend/resume
        std::atomic<bool> stop{false}, finite{true};
        std::atomic<int> blocks{0};
        Player player(e);
        std::thread audio([&] {
            while (!stop.load()) {
                std::lock_guard<std::mutex> hold(engine);
                if (!player.Block()) finite = false;
                ++blocks;
            }
        });

        const float rates[] = {48000.0f, 96000.0f, 44100.0f};
        for (int round = 0; round < 30; ++round) {
            for (int k = 0; k < e->numParams; ++k) {
                e->setParameter(e, k, static_cast<float>((round * 7 + k) % 10) / 10.0f);
                EXPECT_TRUE(std::isfinite(e->getParameter(e, k)));
            }
            std::vector<char> chunk = inst.host.GetChunk();
            EXPECT_FALSE(chunk.empty());
            if (!chunk.empty()) {
                EXPECT_TRUE(inst.host.SetChunk(chunk));
            }

            e->dispatcher(e, effEditOpen, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);

            if (round % 5 == 4) {
                std::unique_lock<std::mutex> hold(engine, std::defer_lock);
                if (holdAudio) hold.lock();
                e->dispatcher(e, effStopProcess, 0, 0, nullptr, 0.0f);
                e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rates[(round / 5) % 3]);
                e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
                e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0.0f);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The audio thread still sounds after the last resume.
        player.ResetPeak();
        const int seen = blocks.load();
        EXPECT_TRUE(xj3test::WaitUntil("the audio thread renders 64 blocks after the last resume",
                                       [&] { return blocks.load() >= seen + 64; }));
        stop = true;
        audio.join();
        EXPECT_TRUE(finite);
        EXPECT_GT(player.Peak(), 1e-4f);
        inst.host.Close();
    }
}

// Closing while the controller thread is in the middle of its work (the
// interface messages, idle callbacks and safe section a state load starts).
TEST(PluginLifecycle, ClosingWhileTheControllerThreadWorks) {
    if (!HavePlugin()) GTEST_SKIP() << "the plug-in library is not built";
    for (int delayMs : {0, 1, 3, 9, 20}) {
        SCOPED_TRACE(delayMs);
        Instance inst;
        ASSERT_TRUE(inst.Open()) << inst.host.Error();
        AEffect* e = inst.host.Effect();
        Player p(e);
        for (int b = 0; b < 8; ++b) ASSERT_TRUE(p.Block());
        const std::vector<char> chunk = inst.host.GetChunk();
        e->dispatcher(e, effEditOpen, 0, 0, nullptr, 0.0f);
        if (!chunk.empty()) {
            EXPECT_TRUE(inst.host.SetChunk(chunk));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        inst.host.Close();
    }
}

// Every kind of host thread at once, each on a thread of its own, for a
// bounded time (XJ3_STRESS_SECONDS, default 2.5 s): the audio thread renders
// flat out; one thread writes and reads parameters and their display texts;
// one saves and loads the state; one suspends and resumes at changing rates;
// one opens, idles and closes the editor. Nothing may crash, no block may
// leave a non-finite sample, every state saved must load again, and once the
// threads stop the instance still sounds and saves a full state. Meant to run
// clean under ThreadSanitizer (-DXJ3_TSAN=ON, a build directory of its own).
TEST(PluginLifecycle, EveryHostThreadAtOnceStaysSoundAndRaceFree) {
    if (!HavePlugin()) GTEST_SKIP() << "the plug-in library is not built";
    double seconds = 2.5;
    if (const char* s = std::getenv("XJ3_STRESS_SECONDS")) seconds = std::max(0.2, std::atof(s));

    Instance inst;
    ASSERT_TRUE(inst.Open()) << inst.host.Error();
    AEffect* e = inst.host.Effect();
    ASSERT_GT(e->numParams, 0);
    const std::vector<char> reference = inst.host.GetChunk();
    ASSERT_FALSE(reference.empty());

    std::atomic<bool> stop{false}, finite{true};
    std::atomic<int> blocks{0}, loads{0}, refusedLoads{0}, emptySaves{0}, resumes{0}, editors{0};
    Player player(e);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto running = [&] { return !stop.load() && std::chrono::steady_clock::now() < until; };

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // audio, until the end of the test
        while (!stop.load()) {
            if (!player.Block()) finite = false;
            ++blocks;
        }
    });
    threads.emplace_back([&] {  // automation and the host's parameter view
        char text[256];
        for (int round = 0; running(); ++round) {
            for (int k = 0; k < e->numParams; ++k) {
                e->setParameter(e, k, static_cast<float>((round * 7 + k * 3) % 11) / 10.0f);
                if (!std::isfinite(e->getParameter(e, k))) finite = false;
                e->dispatcher(e, effGetParamDisplay, k, 0, text, 0.0f);
                e->dispatcher(e, effGetParamName, k, 0, text, 0.0f);
            }
        }
    });
    threads.emplace_back([&] {  // project save and load
        while (running()) {
            void* data = nullptr;
            const VstIntPtr size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
            std::vector<char> chunk;
            if (data && size > 0) chunk.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
            if (chunk.empty()) {
                ++emptySaves;
                chunk = reference;
            }
            if (e->dispatcher(e, effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data(), 0.0f) == 0)
                ++refusedLoads;
            ++loads;
        }
    });
    threads.emplace_back([&] {  // transport start and stop at changing rates
        const float rates[] = {48000.0f, 96000.0f, 44100.0f};
        for (int round = 0; running(); ++round) {
            e->dispatcher(e, effStopProcess, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rates[round % 3]);
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0.0f);
            ++resumes;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    threads.emplace_back([&] {  // the editor
        while (running()) {
            e->dispatcher(e, effEditOpen, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
            ++editors;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The audio thread goes on alone: the instance must sound after the storm.
    for (size_t t = 1; t < threads.size(); ++t) threads[t].join();
    // The automation thread leaves its knobs wherever it stopped (the volume
    // may be at its floor): the first state comes back before listening.
    EXPECT_TRUE(inst.host.SetChunk(reference));
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    player.ResetPeak();
    const int seen = blocks.load();
    EXPECT_TRUE(xj3test::WaitUntil("the audio thread renders 96 blocks after the storm",
                                   [&] { return blocks.load() >= seen + 96; }));
    stop = true;
    threads[0].join();

    EXPECT_TRUE(finite);
    EXPECT_GT(player.Peak(), 1e-4f);
    EXPECT_EQ(refusedLoads.load(), 0) << "of " << loads.load() << " loads of a state the instance saved itself";
    EXPECT_EQ(emptySaves.load(), 0);
    EXPECT_GT(loads.load(), 0);
    EXPECT_GT(resumes.load(), 0);
    EXPECT_GT(editors.load(), 0);
    const std::vector<char> after = inst.host.GetChunk();
    EXPECT_GE(after.size(), reference.size() / 2) << "a state that lost its graph";
    inst.host.Close();
}

// A project loaded on one host thread while another starts and stops
// processing, the audio thread rendering meanwhile: the load and the resume
// take turns on the synth and its scripts, and every load of the instance's
// own state is taken. Bounded by XJ3_STRESS_SECONDS as above.
TEST(PluginLifecycle, StateLoadAndResumeOnTwoThreadsTakeTurns) {
    if (!HavePlugin()) GTEST_SKIP() << "the plug-in library is not built";
    double seconds = 1.5;
    if (const char* s = std::getenv("XJ3_STRESS_SECONDS")) seconds = std::max(0.2, std::atof(s));
    Instance inst;
    ASSERT_TRUE(inst.Open()) << inst.host.Error();
    AEffect* e = inst.host.Effect();
    std::vector<char> chunk = inst.host.GetChunk();
    ASSERT_FALSE(chunk.empty());
    std::atomic<bool> stop{false}, finite{true};
    std::atomic<int> refused{0}, loads{0}, blocks{0};
    Player player(e);
    std::thread audio([&] {
        while (!stop.load()) {
            if (!player.Block()) finite = false;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::thread loader([&] {
        while (std::chrono::steady_clock::now() < until) {
            std::vector<char> copy = chunk;
            if (e->dispatcher(e, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data(), 0.0f) == 0) ++refused;
            ++loads;
        }
    });
    while (std::chrono::steady_clock::now() < until) {
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    loader.join();
    player.ResetPeak();
    const int seen = blocks.load();
    EXPECT_TRUE(xj3test::WaitUntil("the audio thread renders 96 blocks after the loads",
                                   [&] { return blocks.load() >= seen + 96; }));
    stop = true;
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_EQ(refused.load(), 0) << "of " << loads.load();
    EXPECT_GT(player.Peak(), 1e-4f);
    inst.host.Close();
}
