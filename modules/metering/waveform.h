#pragma once
// "waveform": the signal side of the interface's scrolling waveform display.
// Input 1 and input 3 are each reduced to one (maximum, minimum) pair per
// 50 ms and scrolled into a shared float array that the display draws
// (attach kind 25 hands the arrays over, index 0 for input 1 and 1 for
// input 3). Inputs 2 and 4 are read by nothing.
//
// The attach may come from any control thread: it waits until no block is
// reading the slots and swaps them then (the audio thread never waits; a
// block that meets a swap in progress is skipped for the display).
#include <atomic>

#include "modular/shared_buffer.h"
#include "modular/standard_module.h"
#include "modules/metering/dsp/min_max_reducer.h"

namespace qvn::metering {

class WaveformDisplayBackend : public StandardModule {
public:
    static constexpr const char* kTypeKey = "waveform";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 0;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    // Takes a share of the buffer into slot 0 or 1; false for another index.
    bool AttachBuffer(const SharedBuffer& buffer, int index);
    const MinMaxReducer& Reducer(int index) const noexcept { return reducers_[index]; }

private:
    SharedBuffer buffers_[2];
    MinMaxReducer reducers_[2];
    std::atomic<int> gate_{0};  // 0 free, 1 a block runs, 2 a swap runs
};

}  // namespace qvn::metering

t_module* create_waveform(const char* construction);
