#pragma once
// A display refresh asked for on any thread and sent to the host on a thread
// that may take it. Asking sets a flag (no lock: the audio thread asks when a
// learned controller moves a knob). A host's turn, one of the calls only its
// interface thread makes (the caller decides which: see
// GenericVSTPlugin::dispatcher), sends a waiting refresh, at most once per
// kInterval: a controller moving every block costs the host one refresh per
// interval. A host that makes no turn would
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

    // Any thread, the audio thread included.
    void Ask() { waiting_.store(true, std::memory_order_release); }
    bool Waiting() const { return waiting_.load(std::memory_order_relaxed); }

    // A host's turn: sends a waiting refresh through `send` unless one went
    // less than an interval ago, and puts the overdue pass off. Not from
    // inside a send (a host that reads every value again calls back on the
    // same thread), never on the audio thread (the caller sees to that).
    template <class F>
    void SendDue(F&& send) {
        Deliver(send, true);
        lastTurn_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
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
    template <class F>
    void Deliver(F& send, bool spaced) {
        if (!Waiting() || sending_.exchange(true, std::memory_order_acquire)) return;
        const auto now = Clock::now();
        if (!(spaced && sent_ && now - lastSent_ < kInterval) && waiting_.exchange(false, std::memory_order_acq_rel)) {
            send();
            lastSent_ = now;
            sent_ = true;
            sends_.fetch_add(1, std::memory_order_release);
        }
        sending_.store(false, std::memory_order_release);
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
