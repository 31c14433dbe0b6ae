#pragma once
// An audio device's thread as a host runs it: one block every 512 frames
// (or the block length given) at 44.1 kHz (about 86 a second), whatever the
// block itself took, while the test's own thread plays the host's interface
// thread. A block that began late (a machine slowed by a sanitizer or by
// load) is followed a whole period later, as a device that missed its
// periods goes on from the next: blocks never come in a burst faster than
// real time, so no stretch of the interface thread's time holds more blocks
// than its length does at the device's rate. Header-only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace xj3test {

class RealtimeAudio {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kBlockPeriod{11610};
    // The time a block of `frames` frames lasts at 44.1 kHz.
    static constexpr std::chrono::microseconds PeriodOf(int frames) {
        return std::chrono::microseconds((static_cast<long long>(frames) * 1000000 + 22050) / 44100);
    }

    // Runs block(0) .. block(count - 1) on a thread of its own, one block of
    // `frames` frames per period.
    RealtimeAudio(int count, std::function<void(int)> block, int frames = 512)
        : thread_([this, count, period = PeriodOf(frames), block = std::move(block)] {
              auto due = Clock::now();
              for (int i = 0; i < count; ++i) {
                  const auto began = Clock::now();
                  if (i == 0) firstBlock_ = began;
                  if (i == count - 1) lastBlock_ = began;
                  block(i);
                  due = std::max(due, began) + period;
                  std::this_thread::sleep_until(due);
              }
              running_ = false;
          }) {}
    ~RealtimeAudio() { Join(); }
    RealtimeAudio(const RealtimeAudio&) = delete;
    RealtimeAudio& operator=(const RealtimeAudio&) = delete;

    bool Running() const { return running_; }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // When the first and the last block began; read after Join.
    Clock::time_point FirstBlock() const { return firstBlock_; }
    Clock::time_point LastBlock() const { return lastBlock_; }

private:
    std::atomic<bool> running_{true};
    Clock::time_point firstBlock_;
    Clock::time_point lastBlock_;
    std::thread thread_;
};

}  // namespace xj3test
