#pragma once
// The host's transport as the plug-in runtime hands it to the graph with
// every block. Without host time information the runtime passes {0, 0.0, 120.0}.
#include <cstdint>

struct TransportInfo {
    uint8_t playing;     // non-zero while the host's transport runs
    double ppqPosition;  // position in quarter notes
    double tempo;        // beats per minute
};
