#pragma once
// The audio buses the plug-in presents: an ordered list per direction. Every
// channel count (pins, processing, the format wrappers' bus query) is the sum
// over a list in order; a bus's first channel is the sum of those before it.
#include <cstdint>
#include <string>
#include <vector>

struct BusInfo {
    std::string name;
    int32_t channels = 2;  // 2 for a stereo bus, 1 for a mono bus
};

using BusList = std::vector<BusInfo>;

// The stereo buses first, then the mono ones: "Output", "Output 3/4", ...,
// then "Output <2s + j>" for mono bus j after s stereo buses.
BusList MakeBusList(const std::string& baseName, int stereoCount, int monoCount);

int32_t BusChannelTotal(const BusList& buses);

// The bus holding channel `channel` (counted across the list); null when the
// channel lies beyond the list.
const BusInfo* BusForChannel(const BusList& buses, int32_t channel);

// The product's process-wide lists (product_custom): built before any
// plug-in object exists, alive until process exit.
const BusList& InputBuses();
const BusList& OutputBuses();
