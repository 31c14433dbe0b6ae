/*
 * Reads samples from the float channels set by the caller, using one cursor into channel 0 as the
 * position for all of them. The read methods take the cursor by reference and move it on; a null
 * cursor, which Begin returns without a channel 0, leaves the outputs untouched.
 */
#include "modular/audio_in_source.h"

#include <cstring>

float* FloatBufferAudioInSource::Begin() { return channels_[0]; }

float* FloatBufferAudioInSource::ChannelCursor(int32_t i, float* cursor) {
    if (i < 0 || i >= kChannels || !channels_[i] || !cursor || !channels_[0]) return nullptr;
    // Applies the offset within channel 0 to channel i: a cursor at channels_[0] + 64 gives
    // channels_[i] + 64.
    return channels_[i] + (cursor - channels_[0]);
}

void FloatBufferAudioInSource::ReadStereo(float*& cursor, float* left, float* right, int32_t n) {
    if (!cursor || n <= 0) return;
    const float* r = channels_[1] ? ChannelCursor(1, cursor) : cursor;
    std::memcpy(left, cursor, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(right, r, sizeof(float) * static_cast<size_t>(n));
    cursor += n;
}

void FloatBufferAudioInSource::ReadMono(float*& cursor, float* out, int32_t n) {
    if (!cursor || n <= 0) return;
    std::memcpy(out, cursor, sizeof(float) * static_cast<size_t>(n));
    cursor += n;
}

void FloatBufferAudioInSource::ReadStereoSample(float*& cursor, float* left, float* right) {
    if (!cursor) return;
    *left = *cursor;
    *right = channels_[1] ? *ChannelCursor(1, cursor) : *cursor;
    ++cursor;
}

void FloatBufferAudioInSource::ReadMonoSample(float*& cursor, float* out) {
    if (!cursor) return;
    *out = *cursor;
    ++cursor;
}

