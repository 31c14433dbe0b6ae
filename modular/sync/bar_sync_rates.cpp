/*
 * Maps a choice index to its cycle length in bars and supplies the matching labels from a second
 * list kept in the same order.
 */
#include "modular/sync/bar_sync_rates.h"

namespace {

// Entry i belongs to label i of bar_sync_rate_names, so both lists must change together: index 11
// is 0.3125 here and "5/16" there.
constexpr float kBars[kBarSyncRateCount] = {
    8.0f,    6.0f,  4.0f,        3.0f,   2.0f,         1.5f,    1.0f,         0.75f,    0.5f,         0.375f,    1.0f / 3.0f,
    0.3125f, 0.25f, 0.1875f,     1.0f / 6.0f, 0.125f,  1.0f / 12.0f, 0.0625f, 1.0f / 24.0f, 0.03125f, 1.0f / 48.0f, 0.015625f};

}  // namespace

float bar_sync_rate_bars(int index) noexcept {
    index = index < 0 ? 0 : (index >= kBarSyncRateCount ? kBarSyncRateCount - 1 : index);
    return kBars[index];
}

const std::vector<std::string>& bar_sync_rate_names() {
    static const std::vector<std::string> names = {"8",    "6",   "4",   "3",    "2",    "1.5",  "1",    "3/4",
                                                   "1/2",  "3/8", "1/3", "5/16", "1/4",  "3/16", "1/6",  "1/8",
                                                   "1/12", "1/16", "1/24", "1/32", "1/48", "1/64"};
    return names;
}
