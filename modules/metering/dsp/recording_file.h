#pragma once
// An in-memory audio file of float channels that saves itself as a 24-bit
// (or 16-bit) AIFF or WAV file. The whole file is assembled in memory and
// checked before anything is written, so a failed save leaves no file.
#include <cstdint>
#include <string>
#include <vector>

namespace qvn::metering {

enum RecordingFileFormat : int {
    kRecordingFormatWav = 2,
    kRecordingFormatAiff = 3,
};

class RecordingFile {
public:
    void SetBitDepth(int bits) noexcept { bit_depth_ = bits; }
    void SetSampleRate(uint32_t rate) noexcept { sample_rate_ = rate; }
    // New channels are empty, surplus ones dropped.
    void SetNumChannels(size_t channels);
    // Every channel becomes this long; new samples are 0.
    void SetNumSamplesPerChannel(size_t frames);
    // Takes as many channels as given, each as long as source channel 0.
    // False (nothing changed) without a source channel.
    bool SetAudioBuffer(const std::vector<std::vector<float>>& channels);

    // Exchanges channel c with `other` (no copy); false for a channel the
    // file does not have. Channels of unequal length are saved over the
    // length of channel 0, shorter ones padded with 0.
    bool SwapChannel(size_t c, std::vector<float>& other) noexcept;

    size_t NumChannels() const noexcept { return samples_.size(); }
    size_t NumFrames() const noexcept { return samples_.empty() ? 0 : samples_[0].size(); }

    // The file's bytes, or false when the format, the bit depth or the rate
    // (AIFF keeps only the rates of the extended-rate table) cannot be
    // written or the sizes do not fit the format's 32-bit fields.
    bool Encode(int format, std::vector<uint8_t>& bytes) const;
    // Encodes and writes the file. On failure nothing is created and, except
    // for an unknown format or bit depth, "ERROR: couldn't save file to
    // <path>" goes to stderr.
    bool Save(const std::string& path, int format) const;

private:
    std::vector<std::vector<float>> samples_ = std::vector<std::vector<float>>(1);
    uint32_t sample_rate_ = 44100;
    int bit_depth_ = 16;
};

// The 10-byte big-endian 80-bit extended encoding of one of the 19 rates an
// AIFF "COMM" chunk may carry here; null for any other rate.
const uint8_t* ExtendedRateBytes(uint32_t rate) noexcept;

}  // namespace qvn::metering
