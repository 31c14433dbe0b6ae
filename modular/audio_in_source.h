#pragma once
// The audio input of one processing block, as the synth hands it to the
// modules that accept attach kind 2. The graph interface implements it over
// the host's input buffers (up to 16 channels). A cursor is a read position
// in channel 0; the position in another channel is derived from it, so one
// cursor addresses every channel. Every read advances the cursor.
//
// Audio thread only; implementations neither allocate nor lock.
#include <cstdint>

class AudioInSource {
public:
    virtual ~AudioInSource() = default;

    // A cursor at the first sample of channel 0 (null without input).
    virtual float* Begin() = 0;
    // n samples of channels 0 and 1 (channel 0 again when there is no channel 1).
    virtual void ReadStereo(float*& cursor, float* left, float* right, int32_t n) = 0;
    virtual void ReadMono(float*& cursor, float* out, int32_t n) = 0;
    virtual void ReadStereoSample(float*& cursor, float* left, float* right) = 0;
    virtual void ReadMonoSample(float*& cursor, float* out) = 0;
    virtual int32_t GetChannelCount() = 0;
    // The position in channel i that corresponds to the cursor; null for a
    // channel the block does not have.
    virtual float* ChannelCursor(int32_t i, float* cursor) = 0;
    virtual void Skip(float*& cursor, int32_t n) = 0;

protected:
    AudioInSource() = default;
    AudioInSource(const AudioInSource&) = default;
    AudioInSource& operator=(const AudioInSource&) = default;
};

// The audio input of one Process call over up to 16 float channels; every
// channel is addressed through channel 0's cursor.
class FloatBufferAudioInSource final : public AudioInSource {
public:
    static constexpr int kChannels = 16;

    FloatBufferAudioInSource() = default;
    void SetChannel(int i, float* channel) {
        if (i >= 0 && i < kChannels) channels_[i] = channel;
    }

    float* Begin() override;
    void ReadStereo(float*& cursor, float* left, float* right, int32_t n) override;
    void ReadMono(float*& cursor, float* out, int32_t n) override;
    void ReadStereoSample(float*& cursor, float* left, float* right) override;
    void ReadMonoSample(float*& cursor, float* out) override;
    int32_t GetChannelCount() override { return kChannels; }
    float* ChannelCursor(int32_t i, float* cursor) override;
    void Skip(float*& cursor, int32_t n) override { cursor += n; }

private:
    float* channels_[kChannels] = {};
};
