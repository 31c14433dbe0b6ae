#pragma once
// The NKS host extension: fixed note colour and type names, the payloads of
// the host-bound vendor-specific calls, and the timer through which scripts
// get called back on a regular tick (at most once per 500 ms period however
// many callbacks they asked for).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/vst2/aeffect.h"

class QvnSynthController;

namespace nks {

// Host-bound vendor-specific indices (audioMaster opcode 35, option 0).
inline constexpr vst2::VstInt32 kNotePressed = vst2::FourCharCode('K', 'I', 0x00, 0x13);
inline constexpr vst2::VstInt32 kNoteColour = vst2::FourCharCode('K', 'I', 0x00, 0x14);
inline constexpr vst2::VstInt32 kNoteName = vst2::FourCharCode('K', 'I', 0x00, 0x15);
inline constexpr vst2::VstInt32 kNoteType = vst2::FourCharCode('K', 'I', 0x00, 0x1B);
inline constexpr int kNoteNameBytes = 128;

inline constexpr const char* kColourNames[] = {"Red",    "Orange", "Light Orange", "Warm Yellow", "Yellow",  "Lime",
                                               "Green",  "Mint",   "Turquois",     "Cyan",        "Blue",    "Plum",
                                               "Violet", "Purple", "Magenta",      "Fuchsia",     "Default", "Inactive"};
inline constexpr const char* kTypeNames[] = {"Default", "Control"};

}  // namespace nks

// Pending script requests and the 500 ms tick that serves them. The host's
// message-loop timer of other platforms is a thread here; the callback takes
// the controller's lock, like every other call into the controller's state.
class NKSTimer {
public:
    static constexpr int kPeriodMs = 500;

    NKSTimer() = default;
    ~NKSTimer() { Stop(); }
    NKSTimer(const NKSTimer&) = delete;
    NKSTimer& operator=(const NKSTimer&) = delete;

    void Start(QvnSynthController* controller);
    // Only acts when started; waits for a running callback to end.
    void Stop();
    bool Running() const { return controller_.load() != nullptr; }

    // From any thread.
    void Request() { pending_.fetch_add(1); }
    int32_t Pending() const { return pending_.load(); }
    // One tick: when requests are pending, takes them all and calls the
    // script's `nksMainThreadCallback` once. Requests arriving meanwhile count
    // for the next tick.
    void RunMainThreadCallback();

private:
    std::atomic<int32_t> pending_{0};
    std::atomic<QvnSynthController*> controller_{nullptr};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};
