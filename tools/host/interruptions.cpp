/*
 * Turns three termination signals into one flag that the run can poll. BlockInterruptions has to
 * come first, because it records the thread the handler forwards to. After that the flag is set by
 * the handler, during a wait that uses the InterruptionsLetIn mask, or by Interrupted, which
 * collects pending signals itself. Nothing here resets the flag.
 */
#include "tools/host/interruptions.h"

#include <pthread.h>

#include <csignal>
#include <ctime>

namespace xj3host {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
pthread_t g_mainThread;

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptionSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterruptions) sigaddset(&set, signal);
    return set;
}

// A thread that unblocks them itself (a plug-in may) passes what it takes
// on to the main thread, which does all the waiting.
extern "C" void OnInterrupt(int signal) {
    g_interrupted = 1;
    if (!pthread_equal(pthread_self(), g_mainThread)) pthread_kill(g_mainThread, signal);
}

}  // namespace

void BlockInterruptions() {
    g_mainThread = pthread_self();
    const sigset_t interruptions = InterruptionSignals();
    pthread_sigmask(SIG_BLOCK, &interruptions, nullptr);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : kInterruptions) sigaction(signal, &action, nullptr);
}

sigset_t InterruptionsLetIn() {
    sigset_t letIn;
    // With a null new set this only reads the current mask, so other blocked signals stay blocked
    // in the result.
    pthread_sigmask(SIG_BLOCK, nullptr, &letIn);
    for (int signal : kInterruptions) sigdelset(&letIn, signal);
    return letIn;
}

bool InterruptionTaken() { return g_interrupted != 0; }

bool Interrupted() {
    const sigset_t interruptions = InterruptionSignals();
    // A zero timeout makes sigtimedwait poll; it takes a signal without running the handler, so
    // the loop sets the flag.
    const timespec now{0, 0};
    while (::sigtimedwait(&interruptions, nullptr, &now) > 0) g_interrupted = 1;
    return g_interrupted != 0;
}

bool InterruptionWatch::Interrupted() {
    if (g_interrupted) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + kInterval;
    return xj3host::Interrupted();
}

}  // namespace xj3host
