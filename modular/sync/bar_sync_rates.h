#pragma once
// The note lengths in bars (of four beats) that the tempo-locked LFOs offer
// as their "sync_rate" choice, from 8 bars down to a 1/64 note. This list is
// their own; it is not the sync-value table of the clocked modules.
#include <string>
#include <vector>

constexpr int kBarSyncRateCount = 22;

// The cycle length in bars of choice `index` (limited to the list).
float bar_sync_rate_bars(int index) noexcept;

// "8", "6", "4", "3", "2", "1.5", "1", "3/4", ... "1/64", in choice order.
const std::vector<std::string>& bar_sync_rate_names();

// The phase advance per sample of one cycle of choice `index` at `tempo` beats per minute.
inline float bar_sync_rate_increment(int index, float tempo, float sample_rate) noexcept {
    return tempo / (bar_sync_rate_bars(index) * 240.0f * sample_rate);
}
