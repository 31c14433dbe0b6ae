#pragma once
// SIGINT, SIGTERM and SIGHUP for a host that renders offline: they stop the
// run where it next looks, never in the middle of a plug-in call. They are
// blocked from the start, before the plug-in is loaded, so every thread the
// plug-in (or the host itself) starts inherits the block: only the main
// thread takes them, inside a call that lets them in (ppoll with
// InterruptionsLetIn), or picks them up where it looks for them
// (Interrupted). A signal can therefore never land on another thread while
// the main thread waits. The handler restarts no system call, so that a wait
// that may never end (a FIFO opened before its other end is) returns and
// looks at the flag.
#include <signal.h>

#include <chrono>

namespace xj3host {

// Installs the handler and blocks the signals in the calling thread, which
// becomes the one that takes them; call it before any other thread starts.
void BlockInterruptions();

// The calling thread's signal mask with the interruption signals let in,
// for a wait (ppoll, pselect) that an interruption must end.
sigset_t InterruptionsLetIn();

// Whether an interruption has been taken, without looking for a pending one.
bool InterruptionTaken();

// Whether the run is interrupted: a signal taken while waiting, or one
// pending since (blocked, it waits for the main thread to look). One system
// call a look.
bool Interrupted();

// Interrupted() for a loop that asks on every turn (a render's blocks, down
// to one frame each): it looks for a pending signal at most once every
// kInterval and answers from the flag in between, so a fast loop makes no
// system call per turn. The clock it reads is the vDSO's. An interruption
// is seen at most kInterval and one turn late.
class InterruptionWatch {
public:
    static constexpr std::chrono::milliseconds kInterval{5};

    bool Interrupted();

private:
    std::chrono::steady_clock::time_point next_{};
};

}  // namespace xj3host
