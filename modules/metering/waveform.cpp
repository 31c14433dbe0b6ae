/*
 * Reduces two inputs into shared display buffers that another thread may replace at run time. A
 * single atomic gate keeps the two apart: a block claims it with 1, a swap with 2, and both put
 * back 0. The swap retries until it gets the gate, while a block tries once and otherwise gives up
 * its display update.
 */
#include "modules/metering/waveform.h"

#include <thread>
#include <utility>

namespace qvn::metering {

void WaveformDisplayBackend::Declare(std::istream&) {
    buffers_[0] = buffers_[1] = SharedBuffer{};
    // At 48000 Hz this is 2400 frames per pair; a fraction is cut off.
    const int32_t block = static_cast<int32_t>(static_cast<double>(sample_rate_) * 0.05);
    for (MinMaxReducer& r : reducers_) r.SetBlockLength(block);
}

int WaveformDisplayBackend::Accepts(int kind) { return kind == ATTACH_WAVEFORM_BUFFER ? 1 : 0; }

bool WaveformDisplayBackend::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_WAVEFORM_BUFFER) return false;
    const auto* buffer = args.Next<const SharedBuffer>();
    const intptr_t index = args.NextInteger();
    if (!buffer || index < 0 || index > 1) return false;
    return AttachBuffer(*buffer, static_cast<int>(index));
}

bool WaveformDisplayBackend::AttachBuffer(const SharedBuffer& buffer, int index) {
    if (index < 0 || index > 1) return false;
    SharedBuffer released = buffer;  // copied here: no allocation, and the old share is freed below, off the gate
    for (;;) {
        // Reset on each turn, because a failed exchange overwrites it with the gate's current
        // value.
        int expected = 0;
        if (gate_.compare_exchange_weak(expected, 2, std::memory_order_acquire)) break;
        std::this_thread::yield();
    }
    std::swap(buffers_[index], released);
    gate_.store(0, std::memory_order_release);
    return true;
}

void WaveformDisplayBackend::Process(uint32_t frames) {
    int expected = 0;
    // The strong form is needed with a single try: the weak one may fail on a free gate and lose a
    // block.
    if (!gate_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    static constexpr int kInputOfSlot[2] = {1, 3};
    for (int s = 0; s < 2; ++s) {
        const float* in = GetInput(kInputOfSlot[s]);
        if (in && frames > 0) reducers_[s].Process(buffers_[s].data.get(), buffers_[s].length, in, frames);
    }
    gate_.store(0, std::memory_order_release);
}

}  // namespace qvn::metering

t_module* create_waveform(const char* construction) {
    return create_standard_module<qvn::metering::WaveformDisplayBackend>(construction);
}
