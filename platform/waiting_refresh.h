#pragma once
// A display refresh that a host takes on its interface thread only, asked
// for on any thread. Asking sets a flag (no lock: the audio thread asks when
// a learned controller moves a knob); the interface thread sends the refresh
// on one of its own turns, at most once per interval. A controller moving
// every block so costs the host one refresh per interval, and the last move
// is always followed by one, as its flag waits for the next turn.
// Header-only.
#include <atomic>
#include <chrono>

namespace qvn {

class WaitingRefresh {
public:
    static constexpr std::chrono::milliseconds kInterval{30};

    // Any thread, the audio thread included.
    void Ask() { waiting_.store(true, std::memory_order_release); }
    bool Waiting() const { return waiting_.load(std::memory_order_relaxed); }

    // The interface thread's turn: sends a waiting refresh through `send`
    // unless one went less than an interval ago. Not from inside a send (a
    // host that reads every value again calls back on the same thread).
    template <class F>
    void SendDue(F&& send) {
        Deliver(send, true);
    }
    // The same without the interval, where the asker already spaced its refreshes.
    template <class F>
    void SendNow(F&& send) {
        Deliver(send, false);
    }

private:
    template <class F>
    void Deliver(F& send, bool spaced) {
        if (!Waiting() || sending_.exchange(true, std::memory_order_acquire)) return;
        const auto now = std::chrono::steady_clock::now();
        if (!(spaced && sent_ && now - lastSent_ < kInterval) && waiting_.exchange(false, std::memory_order_acq_rel)) {
            lastSent_ = now;
            sent_ = true;
            send();
        }
        sending_.store(false, std::memory_order_release);
    }

    std::atomic<bool> waiting_{false};
    std::atomic<bool> sending_{false};
    // The sender's own (read and written only while sending_ is held).
    bool sent_ = false;
    std::chrono::steady_clock::time_point lastSent_{};
};

}  // namespace qvn
