/*
 * Applies one setting message to the clocked LFO and refreshes what is derived from that setting.
 * The Update methods limit the stored value first and derive from it afterwards, so the clock gets
 * a tempo within its range and the pulse table an index inside it.
 */
#include "modular/dsp/sync_lfo_kernel.h"

#include <algorithm>

namespace qvn {

void SyncLfoKernel::Set(int32_t setting, int32_t v) noexcept {
    switch (setting) {
        case kClockSource: settings.clock_source() = v; break;
        case kTempoCoarse:
            // In 64 bits: v + 1 overflows for the largest v.
            settings.tempo_coarse() = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(v) + 1, 1, 999));
            UpdateTempo();
            break;
        case kTempoFine:
            // Stored as it comes; UpdateTempo limits it before the clock sees it, so 12 ends up as
            // 9.
            settings.tempo_fine() = v;
            UpdateTempo();
            break;
        case kSteps:
            settings.steps() = v;
            UpdateSteps();
            break;
        case kWaveType: settings.wave_type() = v; break;
        case kPolarity:
            settings.polarity() = v;
            UpdatePolarity();
            break;
        case kPulseWidth:
            settings.pulse_width() = std::clamp(v, 0, 127);
            UpdateWidth();
            break;
        default: break;
    }
}

void SyncLfoKernel::UpdateTempo() noexcept {
    settings.tempo_coarse() = std::clamp(settings.tempo_coarse(), 1, 999);
    settings.tempo_fine() = std::clamp(settings.tempo_fine(), 0, 9);
    clock.SetTempo(settings.tempo_coarse(), settings.tempo_fine());
}

void SyncLfoKernel::UpdateSteps() noexcept {
    settings.steps() = std::clamp(settings.steps(), 0, kSyncValueCount - 1);
    // The lookup relies on the clamp above: a raw message value could lie outside the table.
    pulses_per_cycle = sync_value_pulses(settings.steps());
}

}  // namespace qvn
