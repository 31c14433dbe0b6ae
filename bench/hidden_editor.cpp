// What a learned controller's moves cost a host's interface thread while
// the plug-in's editor exists but is not on screen: the host hid its window
// (unmapped it) without closing the editor, as a DAW does when its plug-in
// window is hidden. The built VST 2.4 library is loaded as a host does; an
// audio thread plays 10 ms blocks in real time, each with a move of the
// controller learned for Tone (CC 74), while this thread acts as the host's
// interface: the editor idle every 20 ms and, at each display refresh the
// plug-in asks for, every parameter's value and text read again.
//
// Reported: "ui_cpu_%", the interface thread's CPU time over the span as a
// share of one core. Arguments: whether the editor's window is shown (1) or
// its parent hidden (0), and whether the controller moves (1) or stands (0).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"
#include "tools/host/plugin_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr int kBlock = 441;  // 10 ms
constexpr auto kIdleInterval = std::chrono::milliseconds(20);
constexpr auto kSpan = std::chrono::seconds(4);

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The host's plug-in window: a top-level frame and, inside it, the child the
// plug-in's editor is opened in, as a DAW embeds it. Hiding unmaps the frame:
// the editor's own window stays mapped but is no longer viewable.
class HostWindow {
public:
    HostWindow(int width, int height) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        frame_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0, 0,
                                     WhitePixel(display_, screen));
        child_ = XCreateSimpleWindow(display_, frame_, 0, 0, width, height, 0, 0, WhitePixel(display_, screen));
        XMapWindow(display_, child_);
        XMapWindow(display_, frame_);
        XSync(display_, False);
    }
    ~HostWindow() {
        if (!display_) return;
        XDestroyWindow(display_, frame_);
        XCloseDisplay(display_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool Valid() const { return display_ != nullptr; }
    void* Handle() const { return reinterpret_cast<void*>(child_); }
    void Hide() {
        XUnmapWindow(display_, frame_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window frame_ = 0;
    Window child_ = 0;
};

// The plug-in with CC 74 learned for Tone, from a saved state as a project holds it.
bool LearnTone(xj3host::PluginHost& host) {
    const std::vector<char> chunk = host.GetChunk();
    std::string text(chunk.begin(), chunk.end());
    const std::string header = "velmora_xj3_state 1";
    const std::string::size_type graph = text.find("\ngraph ");
    if (text.rfind(header, 0) != 0 || graph == std::string::npos) return false;
    text.insert(graph, "\nmidi_link tone 74");
    text.replace(0, header.size(), "velmora_xj3_state 2");
    return host.SetChunk(std::vector<char>(text.begin(), text.end()));
}

void BM_InterfaceThreadWithTheEditorOpen(benchmark::State& state) {
    const bool shown = state.range(0) != 0;
    const bool moving = state.range(1) != 0;
    if (!xj3test::EnsureDisplay()) {
        state.SkipWithError("no X display and no Xvfb");
        return;
    }
    xj3host::PluginHost host;
    if (!host.Load(XJ3_VST) || !host.Start(kRate, kBlock) || !LearnTone(host)) {
        state.SkipWithError(("the plug-in did not load: " + host.Error()).c_str());
        return;
    }
    vst2::AEffect* effect = host.Effect();
    const int count = host.ParameterCount();
    std::atomic<long> refreshes{0};
    // A refresh: the host reads every value and its text again, on the thread it came on.
    host.SetCallListener([&](vst2::VstInt32 opcode, vst2::VstInt32, float) {
        if (opcode != vst2::audioMasterUpdateDisplay) return;
        ++refreshes;
        char text[64];
        for (int i = 0; i < count; ++i) {
            effect->getParameter(effect, i);
            effect->dispatcher(effect, vst2::effGetParamDisplay, i, 0, text, 0.0f);
        }
    });

    vst2::ERect* rect = nullptr;
    host.Dispatch(vst2::effEditGetRect, 0, 0, &rect);
    HostWindow window(rect ? rect->right - rect->left : 900, rect ? rect->bottom - rect->top : 570);
    if (!window.Valid() || host.Dispatch(vst2::effEditOpen, 0, 0, window.Handle()) != 1) {
        state.SkipWithError("the editor did not open");
        return;
    }
    // A second of the editor shown, as a player sees it before hiding it.
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(1); Clock::now() < end;) {
        host.Dispatch(vst2::effEditIdle);
        std::this_thread::sleep_for(kIdleInterval);
    }
    if (!shown) window.Hide();

    std::atomic<bool> playing{true};
    std::thread audio([&] {
        std::vector<float> left(kBlock), right(kBlock);
        Clock::time_point next = Clock::now();
        for (int block = 0; playing; ++block) {
            if (moving) {
                xj3host::MidiMessage cc;
                cc.bytes[0] = 0xB0;
                cc.bytes[1] = 74;
                cc.bytes[2] = static_cast<uint8_t>(block % 128);
                host.QueueMidi(cc);
            }
            host.Process(left.data(), right.data(), kBlock);
            next += std::chrono::microseconds(10000);
            std::this_thread::sleep_until(next);
        }
    });

    double cpu = 0.0, wall = 0.0;
    long idles = 0;
    const long refreshesBefore = refreshes;
    for (auto _ : state) {
        const double cpuStart = ThreadCpuSeconds();
        const Clock::time_point start = Clock::now();
        for (Clock::time_point next = start; next < start + kSpan; next += kIdleInterval) {
            host.Dispatch(vst2::effEditIdle);
            ++idles;
            std::this_thread::sleep_until(next + kIdleInterval);
        }
        cpu += ThreadCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    playing = false;
    audio.join();
    host.Dispatch(vst2::effEditClose);
    host.SetCallListener(nullptr);

    state.counters["ui_cpu_%"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    state.counters["refreshes/s"] = wall > 0 ? (refreshes - refreshesBefore) / wall : 0.0;
    state.counters["idles/s"] = wall > 0 ? idles / wall : 0.0;
}

BENCHMARK(BM_InterfaceThreadWithTheEditorOpen)
    ->ArgNames({"shown", "moving"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
