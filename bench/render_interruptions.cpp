// What the render host's look for Ctrl-C, SIGTERM and SIGHUP costs before
// each block it renders (tools/host/interruptions.h), with the signals
// blocked as in the render host. A look at the pending signals is a system
// call (sigtimedwait); made before every block, it cost a render in blocks
// of one frame more than the plug-in's own work. The watch the block loop
// uses looks every few milliseconds and reads the clock in between: a
// block's check must cost a few nanoseconds, not a system call.
#include <benchmark/benchmark.h>

#include <signal.h>

#include "tools/host/interruptions.h"

namespace {

// The interruption signals blocked for the benchmark's length, as the
// render host blocks them from its start.
class Blocked {
public:
    Blocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    ~Blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

private:
    sigset_t before_;
};

// A look at the pending signals before every block: one system call each.
void BM_LookBeforeEveryBlock(benchmark::State& state) {
    Blocked blocked;
    for (auto _ : state) benchmark::DoNotOptimize(xj3host::Interrupted());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookBeforeEveryBlock);

// The block loop's watch: a look every few milliseconds, the flag between.
void BM_WatchBeforeEveryBlock(benchmark::State& state) {
    Blocked blocked;
    xj3host::InterruptionWatch watch;
    for (auto _ : state) benchmark::DoNotOptimize(watch.Interrupted());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WatchBeforeEveryBlock);

}  // namespace
