#pragma once
// A display refresh asked for on any thread and sent to the host on a thread
// that may take it. Asking sets a flag (no lock: the audio thread asks when a
// learned controller moves a knob). A host's turn, one of the calls only its
// interface thread makes (the caller decides which: see
// GenericVSTPlugin::dispatcher), sends a waiting refresh, at most once per
// kInterval: a controller moving every block costs the host one refresh per
// interval. A turn whose refresh the host held back (kHeldAnswer: it could
// not take one at that moment) is no turn. A host that makes no turn would
// never hear of the change (and would save its old values over it), so a
// refresh that has waited kOverdue with no host turn is sent by the
// plug-in's own thread (SendOverdue), at most once per kOverdue: the last
// move is always followed by a refresh, within about kOverdue when the host
// makes no turn.
// Header-only.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace qvn {

class WaitingRefresh {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{30};
    static constexpr std::chrono::milliseconds kOverdue{100};
    // A private answer to audioMasterUpdateDisplay, given only by our own VST 3
    // wrapper (GenericVst3Processor::RefreshParameterValues), which hosts
    // the engine as a VST 2.4 host: it could not take the refresh at this
    // moment (the host's activation or state transfer is under way), so the
    // refresh waits on for the next turn or the next overdue pass. A VST 2.4
    // host never answers it (hosts answer 0 or 1), and the VST 2.4
    // interface has no answer of its own for "not now".
    static constexpr intptr_t kHeldAnswer = 0x51566864;  // 'QVhd'

    // Any thread, the audio thread included.
    void Ask() { waiting_.store(true, std::memory_order_release); }
    bool Waiting() const { return waiting_.load(std::memory_order_relaxed); }

    // A host's turn: sends a waiting refresh through `send` unless one went
    // less than an interval ago. `send` answers false when the host held it
    // back; it then waits on, and the call was no turn (the overdue pass is
    // not put off by it). Not from inside a send (a host that reads every
    // value again calls back on the same thread), never on the audio thread
    // (the caller sees to that).
    template <class F>
    void SendDue(F&& send) {
        if (Deliver(send, true)) lastTurn_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    // The plug-in's own thread, on each of its passes (one thread only):
    // sends a refresh that has waited kOverdue while the host took no turn
    // for as long.
    template <class F>
    void SendOverdue(F&& send) {
        if (!Waiting()) {
            watching_ = false;
            return;
        }
        const auto now = Clock::now();
        const uint64_t sends = sends_.load(std::memory_order_acquire);
        // A refresh sent since the last look, and asked for again, waits anew.
        if (!watching_ || sends != watchedSends_) {
            watching_ = true;
            watchedSends_ = sends;
            waitingSince_ = now;
            return;
        }
        const Clock::time_point lastTurn{Clock::duration(lastTurn_.load(std::memory_order_relaxed))};
        if (now - waitingSince_ < kOverdue || now - lastTurn < kOverdue) return;
        Deliver(send, false);
    }

private:
    // False when `send` was called and the host held the refresh back.
    template <class F>
    bool Deliver(F& send, bool spaced) {
        if (!Waiting() || sending_.exchange(true, std::memory_order_acquire)) return true;
        bool taken = true;
        const auto now = Clock::now();
        if (!(spaced && sent_ && now - lastSent_ < kInterval) && waiting_.exchange(false, std::memory_order_acq_rel)) {
            if (send()) {
                lastSent_ = now;
                sent_ = true;
                sends_.fetch_add(1, std::memory_order_release);
            } else {
                waiting_.store(true, std::memory_order_release);
                taken = false;
            }
        }
        sending_.store(false, std::memory_order_release);
        return taken;
    }

    std::atomic<bool> waiting_{false};
    std::atomic<bool> sending_{false};
    std::atomic<uint64_t> sends_{0};
    std::atomic<Clock::rep> lastTurn_{0};
    // The sender's own (read and written only while sending_ is held).
    bool sent_ = false;
    Clock::time_point lastSent_{};
    // SendOverdue's own (its one thread's).
    bool watching_ = false;
    uint64_t watchedSends_ = 0;
    Clock::time_point waitingSince_{};
};

}  // namespace qvn
