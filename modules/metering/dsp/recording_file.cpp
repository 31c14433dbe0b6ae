/*
 * Holds float channels in memory and turns them into the bytes of a WAV or AIFF file. Samples
 * arrive through SetAudioBuffer, which copies, or SwapChannel, which trades vectors. Save calls
 * Encode, which settles format, depth, rate and total size before it writes the header and then
 * the interleaved samples. Both go through ByteWriter, whose byte order follows the format:
 * little-endian for WAV, big-endian for AIFF. Save opens the path only once Encode has succeeded.
 */
#include "modules/metering/dsp/recording_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "platform/os.h"

namespace qvn::metering {

namespace {

struct ExtendedRate {
    uint32_t rate;
    std::array<uint8_t, 10> bytes;
};

// Sign 0, exponent 16383 + floor(log2 rate), then the integer part bit and
// the mantissa, as AIFF stores a whole-number rate.
constexpr ExtendedRate Encode80(uint32_t rate) {
    // For 44100 the highest set bit is 15, so the exponent is 16398 (0x400E) and the mantissa is
    // 0xAC44 followed by zeros: the bytes are 40 0E AC 44 and six zeros.
    ExtendedRate e{rate, {}};
    int top = 31;
    while (top > 0 && !(rate >> top)) --top;
    const uint16_t exponent = static_cast<uint16_t>(16383 + top);
    // The shift puts the highest set bit at bit 63, because this format stores the integer part
    // bit explicitly.
    const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - top);
    e.bytes[0] = static_cast<uint8_t>(exponent >> 8);
    e.bytes[1] = static_cast<uint8_t>(exponent);
    for (int i = 0; i < 8; ++i) e.bytes[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
    return e;
}

// Built at compile time. An AIFF rate absent from this table makes Encode fail, so supporting
// another rate means adding it here.
constexpr ExtendedRate kExtendedRates[] = {
    Encode80(8000),   Encode80(11025),  Encode80(16000),  Encode80(22050),  Encode80(32000),
    Encode80(37800),  Encode80(44056),  Encode80(44100),  Encode80(47250),  Encode80(48000),
    Encode80(50000),  Encode80(50400),  Encode80(88200),  Encode80(96000),  Encode80(176400),
    Encode80(192000), Encode80(352800), Encode80(2822400), Encode80(5644800),
};

// Appends to a vector it only refers to, so that vector must outlive the writer. Tags and raw
// bytes keep their order in both formats; only numbers depend on big_.
class ByteWriter {
public:
    ByteWriter(std::vector<uint8_t>& out, bool big_endian) : out_(out), big_(big_endian) {}
    void Tag(const char* four) { out_.insert(out_.end(), four, four + 4); }
    void U16(uint32_t v) { Number(v, 2); }
    void U32(uint32_t v) { Number(v, 4); }
    void Bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    // The low `n` bytes of v in the file's order.
    void Number(uint32_t v, int n) {
        // With n = 2 and v = 0x1234, big-endian shifts by 8 then 0 and gives 12 34; little-endian
        // gives 34 12. A negative sample cast to uint32_t keeps its two's complement form in the
        // low bytes.
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * (big_ ? n - 1 - i : i))));
    }

private:
    std::vector<uint8_t>& out_;
    bool big_;
};

// Truncated toward zero; out-of-range and non-finite products saturate
// instead of being undefined.
int32_t ToInt(double v) {
    // NaN is the one value unequal to itself. It would pass both range tests below and reach the
    // cast, so it becomes 0 here.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// A NaN fails both comparisons and comes out unchanged; ToInt handles it later.
float Limit(float s) { return s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s; }

// One sample in `bits` bits; false for a depth this writer does not know.
bool WriteSample(ByteWriter& w, float s, int bits, bool wav) {
    switch (bits) {
        case 24: w.Number(static_cast<uint32_t>(ToInt(static_cast<float>(s * 8388608.0f))), 3); return true;
        // Scaling by 32767 keeps both ends symmetric: 1.0 gives 32767, -1.0 gives -32767, and 0.5
        // gives 16383 after truncation.
        case 16: w.Number(static_cast<uint32_t>(ToInt(static_cast<double>(Limit(s)) * 32767.0)), 2); return true;
        case 8:
            if (wav) {  // unsigned, centred on 128
                // Maps -1..1 to 0..1 before scaling, so -1.0 gives byte 0 and 1.0 gives byte 255.
                const float half = static_cast<float>(static_cast<double>(Limit(s)) * 0.5 + 0.5);
                w.Number(static_cast<uint32_t>(ToInt(static_cast<double>(half) * 255.0)), 1);
            } else {  // AIFF: signed
                w.Number(static_cast<uint32_t>(ToInt(static_cast<double>(Limit(s)) * 127.0)), 1);
            }
            return true;
        default: return false;
    }
}

}  // namespace

// The pointer leads into the static table, so it stays valid and the caller must not free it.
const uint8_t* ExtendedRateBytes(uint32_t rate) noexcept {
    for (const ExtendedRate& e : kExtendedRates)
        if (e.rate == rate) return e.bytes.data();
    return nullptr;
}

void RecordingFile::SetNumChannels(size_t channels) { samples_.resize(channels); }

void RecordingFile::SetNumSamplesPerChannel(size_t frames) {
    for (std::vector<float>& c : samples_) c.resize(frames, 0.0f);
}

bool RecordingFile::SetAudioBuffer(const std::vector<std::vector<float>>& channels) {
    if (channels.empty()) return false;
    const size_t frames = channels[0].size();
    samples_.assign(channels.size(), {});
    for (size_t c = 0; c < channels.size(); ++c) {
        // Zero-filling first pads a short source channel, and the min below cuts a long one. With
        // channel 0 at 100 frames, a 60-frame channel gets 40 zeros and a 130-frame one loses its
        // last 30.
        samples_[c].assign(frames, 0.0f);
        const size_t n = std::min(frames, channels[c].size());
        std::copy(channels[c].begin(), channels[c].begin() + static_cast<std::ptrdiff_t>(n), samples_[c].begin());
    }
    return true;
}

// The caller receives the channel's former samples in `other`. Lengths are not compared here,
// which is why Encode checks each channel's own size.
bool RecordingFile::SwapChannel(size_t c, std::vector<float>& other) noexcept {
    if (c >= samples_.size()) return false;
    samples_[c].swap(other);
    return true;
}

// Clears `bytes` before any check, so a refused request leaves it empty. Growing the vector can
// throw std::bad_alloc, which Save catches.
bool RecordingFile::Encode(int format, std::vector<uint8_t>& bytes) const {
    bytes.clear();
    if (format != kRecordingFormatWav && format != kRecordingFormatAiff) return false;
    const bool wav = format == kRecordingFormatWav;
    const int bits = bit_depth_;
    if (bits != 8 && bits != 16 && bits != 24) return false;
    const uint64_t channels = samples_.size(), frames = NumFrames();
    // Computed in 64 bits so that the limit below sees the real size rather than a wrapped one.
    const uint64_t audio = frames * channels * static_cast<uint64_t>(bits / 8);
    // Bytes between the leading 8-byte chunk head and the samples: 4 + 24 + 8 for WAV, 4 + 26 + 16
    // for AIFF. A file with no frames is therefore 44 or 54 bytes long.
    const uint64_t header = wav ? 36 : 46;
    const uint8_t* rate_bytes = wav ? nullptr : ExtendedRateBytes(sample_rate_);
    // The size fields are 32-bit signed in readers; an AIFF rate must be one
    // the header can carry.
    if (audio + header > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || (!wav && !rate_bytes) ||
        channels > 0xFFFF)
        return false;
    bytes.reserve(static_cast<size_t>(audio + header + 8));
    ByteWriter w(bytes, !wav);
    const uint32_t a = static_cast<uint32_t>(audio);
    if (wav) {
        w.Tag("RIFF");
        w.U32(a + 36);
        w.Tag("WAVE");
        w.Tag("fmt ");
        w.U32(16);
        // Format tag 1 means integer PCM.
        w.U16(1);
        w.U16(static_cast<uint32_t>(channels));
        w.U32(sample_rate_);
        // Bytes per second: two channels at 44100 Hz and 16 bits give 176400. The next field is
        // the size of one frame, here 4.
        w.U32(static_cast<uint32_t>(channels * sample_rate_ * static_cast<uint64_t>(bits) / 8));
        w.U16(static_cast<uint32_t>(channels * static_cast<uint64_t>(bits / 8)));
        w.U16(static_cast<uint32_t>(bits));
        w.Tag("data");
        w.U32(a);
    } else {
        w.Tag("FORM");
        w.U32(a + 46);
        w.Tag("AIFF");
        w.Tag("COMM");
        // The COMM body: 2 bytes of channels, 4 of frames, 2 of bits and 10 of rate.
        w.U32(18);
        w.U16(static_cast<uint32_t>(channels));
        w.U32(static_cast<uint32_t>(frames));
        w.U16(static_cast<uint32_t>(bits));
        w.Bytes(rate_bytes, 10);
        w.Tag("SSND");
        // The chunk size counts the two zero words that follow, offset and block size, as well as
        // the samples.
        w.U32(a + 8);
        w.U32(0);
        w.U32(0);
    }
    for (size_t f = 0; f < frames; ++f)
        for (const std::vector<float>& c : samples_)
            if (!WriteSample(w, f < c.size() ? c[f] : 0.0f, bits, wav)) return false;
    // Cross-checks the header constants against what was really appended; changing a header field
    // without its constant makes every save fail.
    return bytes.size() == audio + header + 8;
}

bool RecordingFile::Save(const std::string& path, int format) const {
    if (format != kRecordingFormatWav && format != kRecordingFormatAiff) return false;
    if (bit_depth_ != 8 && bit_depth_ != 16 && bit_depth_ != 24) return false;
    std::vector<uint8_t> bytes;
    bool saved = false;
    try {
        saved = Encode(format, bytes);
    } catch (const std::bad_alloc&) {
        saved = false;
    }
    if (saved) {
        // Mode "wb" empties an existing file, so encoding comes first: a recording that cannot be
        // encoded leaves the old file intact.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
            // fclose stands first so that the file is closed even after a short write; its result
            // counts because buffered data may fail only when flushed.
            saved = std::fclose(f) == 0 && written;
            // A short file (disk full) is not left behind as if it were a recording.
            if (!saved) std::remove(path.c_str());
        } else {
            saved = false;
        }
    }
    if (!saved) qvn::os::SayProblem("ERROR: couldn't save file to %s\n", path.c_str());
    return saved;
}

}  // namespace qvn::metering
