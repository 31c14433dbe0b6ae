#pragma once
// The longest piece of audio the engine hands a module at once: the synth
// splits every host block into chunks of at most this many frames, and the
// buffer pools hold this many. Per-module scratch sizes derive from it.
#include <cstdint>

constexpr int32_t kChunkFrames = 512;
