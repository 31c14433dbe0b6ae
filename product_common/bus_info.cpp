/*
 * Builds bus lists and relates them to channel numbers by adding up bus widths in list order.
 */
#include "product_common/bus_info.h"

BusList MakeBusList(const std::string& baseName, int stereoCount, int monoCount) {
    BusList list;
    for (int k = 1; k <= stereoCount; ++k) {
        BusInfo bus;
        bus.name = k == 1 ? baseName : baseName + " " + std::to_string(2 * k - 1) + "/" + std::to_string(2 * k);
        bus.channels = 2;
        list.push_back(bus);
    }
    // A negative count adds no stereo bus above, so it must count as 0 here: with -1, the first
    // mono bus would be numbered -1.
    const int stereo = stereoCount > 0 ? stereoCount : 0;
    for (int j = 1; j <= monoCount; ++j) {
        BusInfo bus;
        bus.name = baseName + " " + std::to_string(2 * stereo + j);
        bus.channels = 1;
        list.push_back(bus);
    }
    return list;
}

int32_t BusChannelTotal(const BusList& buses) {
    int32_t total = 0;
    for (const BusInfo& bus : buses) total += bus.channels;
    return total;
}

const BusInfo* BusForChannel(const BusList& buses, int32_t channel) {
    if (channel < 0) return nullptr;
    int32_t first = 0;
    for (const BusInfo& bus : buses) {
        // With widths 2, 2, 1, channel 3 fails 3 < 2, then passes 3 < 4: second bus.
        if (channel < first + bus.channels) return &bus;
        first += bus.channels;
    }
    return nullptr;
}
