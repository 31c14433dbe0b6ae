// This product is an instrument: no audio input, one stereo output.
#include "product_common/bus_info.h"

// Built on first use (before the first plug-in object asks) and kept until
// process exit.
const BusList& InputBuses() {
    static const BusList buses;
    return buses;
}

const BusList& OutputBuses() {
    static const BusList buses = MakeBusList("Output", 1, 0);
    return buses;
}
