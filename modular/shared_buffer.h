#pragma once
// A float array under shared ownership and its length in floats: the
// interface's waveform display makes one, keeps a share, and hands it to the
// engine (attach kind 25, ATTACH_WAVEFORM_BUFFER); the waveform back end
// keeps its own share, so the array outlives both. The audio side writes the
// floats while the interface reads them without a lock: writers and readers
// go through std::atomic_ref<float> (relaxed), so a reader may see an older
// pair but never a torn float.
#include <cstdint>
#include <memory>

struct SharedBuffer {
    std::shared_ptr<float[]> data;
    int32_t length = 0;

    // A zero-filled array of `floats` floats; an empty buffer for 0 or less.
    static SharedBuffer Make(int32_t floats) {
        SharedBuffer b;
        if (floats > 0) {
            b.data = std::shared_ptr<float[]>(new float[static_cast<size_t>(floats)]());
            b.length = floats;
        }
        return b;
    }
};
