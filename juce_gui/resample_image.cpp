/*
 * Resizes an image by feeding it row by row through one resampler per channel. Source bytes are
 * turned into floats, with colours separated from alpha and raised to the gamma power, and
 * finished rows are turned back into bytes as soon as the resamplers deliver them. An invalid
 * source or an empty target size yields an invalid image. Other failures print to stderr and yield
 * a cleared image of the requested size, so the caller gets no error code.
 */
#include "juce_gui/resample_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "juce_gui/image_resampler.h"

namespace qvn {

namespace {

// Applies to the longer side of the source; a side of exactly 16384 still passes. The target size
// is not held to it.
constexpr int kMaxSourceSide = 16384;

// Gives the number of resamplers and float rows to use. Formats other than RGB and ARGB are
// handled as one byte per pixel.
int Channels(juce::Image::PixelFormat format) {
    switch (format) {
        case juce::Image::RGB: return 3;
        case juce::Image::ARGB: return 4;
        default: return 1;
    }
}

}  // namespace

void resampleImage(juce::Image& out, const juce::Image& in, int destWidth, int destHeight, const char* filterName,
                   float gamma) {
    if (!in.isValid() || destWidth < 1 || destHeight < 1) {
        out = juce::Image();
        return;
    }
    const juce::Image::PixelFormat format = in.getFormat();
    const int sourceWidth = in.getWidth(), sourceHeight = in.getHeight();
    if (std::max(sourceWidth, sourceHeight) > kMaxSourceSide) {
        std::fprintf(stderr, "Image is too large!\n");
        out = juce::Image(format, destWidth, destHeight, true);
        return;
    }
    // Written as a negated comparison so that NaN is caught too. Zero, negative and infinite
    // values also fall back to 1, which keeps 1 / gamma below finite.
    if (!(gamma > 0.0f) || !std::isfinite(gamma)) gamma = 1.0f;
    if (resampler::FindFilter(filterName) < 0) {
        std::fprintf(stderr, "ERROR resampleImage: unknown filter \"%s\"\n", filterName);
        out = juce::Image(format, destWidth, destHeight, true);
        return;
    }

    float toLinear[256];
    for (int i = 0; i < 256; ++i) toLinear[i] = std::pow(i / 255.0f, gamma);
    // The inverse of toLinear, indexed by the linear value in 4096 steps. With gamma 2, byte 128
    // becomes about 0.252, which lands on index 1032, and that entry gives 128 again.
    std::vector<juce::uint8> toEncoded(4096);
    for (int i = 0; i < 4096; ++i)
        toEncoded[static_cast<size_t>(i)] =
            static_cast<juce::uint8>(std::clamp(static_cast<int>(255.0f * std::pow(i / 4096.0f, 1.0f / gamma) + 0.5f), 0, 255));

    const int channels = Channels(format);
    // Channel order in the rows: colours first, alpha last.
    std::vector<std::unique_ptr<resampler::Resampler>> channel;
    // The first channel is created without lists and the others are given its lists, so channel 0
    // has to be built first. This works because all channels share the same sizes and filter.
    for (int c = 0; c < channels; ++c) {
        channel.push_back(std::make_unique<resampler::Resampler>(
            sourceWidth, sourceHeight, destWidth, destHeight, resampler::Edge::kClamp, 0.0f, 1.0f, filterName,
            c == 0 ? nullptr : channel[0]->xLists(), c == 0 ? nullptr : channel[0]->yLists()));
        if (channel.back()->status() != resampler::Status::kOk) {
            std::fprintf(stderr, "Out of memory!\n");
            out = juce::Image(format, destWidth, destHeight, true);
            return;
        }
    }

    // Filled apart from out, so a failure halfway through leaves out cleared rather than partly
    // drawn.
    juce::Image result(format, destWidth, destHeight, true);
    const juce::Image::BitmapData source(in, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dest(result, juce::Image::BitmapData::writeOnly);
    std::vector<std::vector<float>> rows(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(sourceWidth)));
    // Values outside 0 to 1 are clamped to the table. An exact 1.0 gives 4096, one past the end,
    // and is brought back to 4095, which still encodes as 255 at gamma 1.
    auto encode = [&](float v) {
        return toEncoded[static_cast<size_t>(std::clamp(static_cast<int>(v * 4096.0f + 0.5f), 0, 4095))];
    };
    int destRow = 0;
    for (int y = 0; y < sourceHeight; ++y) {
        for (int x = 0; x < sourceWidth; ++x) {
            const juce::uint8* p = source.getPixelPointer(x, y);
            if (format == juce::Image::ARGB) {
                const auto* pixel = reinterpret_cast<const juce::PixelARGB*>(p);
                const int a = pixel->getAlpha();
                int colour[3] = {pixel->getRed(), pixel->getGreen(), pixel->getBlue()};
                // Undoes the premultiplication so that gamma acts on the true colour: 64 at alpha
                // 128 becomes 127. Alpha 0 would divide by zero and is taken as black, and the
                // minimum covers a colour stored larger than its alpha.
                for (int& v : colour) v = a == 0 ? 0 : a == 255 ? v : std::min(v * 255 / a, 255);
                for (int c = 0; c < 3; ++c) rows[static_cast<size_t>(c)][static_cast<size_t>(x)] = toLinear[colour[c]];
                // Alpha is coverage, not a tone, so it is scaled linearly and bypasses the gamma
                // table.
                rows[3][static_cast<size_t>(x)] = a / 255.0f;
            } else if (format == juce::Image::RGB) {
                const auto* pixel = reinterpret_cast<const juce::PixelRGB*>(p);
                rows[0][static_cast<size_t>(x)] = toLinear[pixel->getRed()];
                rows[1][static_cast<size_t>(x)] = toLinear[pixel->getGreen()];
                rows[2][static_cast<size_t>(x)] = toLinear[pixel->getBlue()];
            } else {
                rows[0][static_cast<size_t>(x)] = toLinear[*p];
            }
        }
        for (int c = 0; c < channels; ++c) {
            if (!channel[static_cast<size_t>(c)]->putLine(rows[static_cast<size_t>(c)].data())) {
                std::fprintf(stderr, "Out of memory!\n");
                out = juce::Image(format, destWidth, destHeight, true);
                return;
            }
        }
        // One source row may complete no target row, one, or several when enlarging, so finished
        // rows are drained until none is left. All channels have received the same number of rows,
        // so they become ready together.
        for (;;) {
            const float* got[4] = {};
            bool ready = true;
            for (int c = 0; c < channels && ready; ++c)
                ready = (got[c] = channel[static_cast<size_t>(c)]->getLine()) != nullptr;
            if (!ready) break;
            for (int x = 0; x < destWidth; ++x) {
                juce::uint8* p = dest.getPixelPointer(x, destRow);
                if (format == juce::Image::ARGB) {
                    const int a = std::clamp(static_cast<int>(got[3][x] * 255.0f + 0.5f), 0, 255);
                    int colour[3] = {encode(got[0][x]), encode(got[1][x]), encode(got[2][x])};
                    // Premultiplies again. The shift divides by 256, which would turn an opaque
                    // 255 into 254, hence the separate case for alpha 255. The result never
                    // exceeds alpha, as premultiplied pixels require.
                    for (int& v : colour) v = a == 0 ? 0 : a == 255 ? v : (v * a + 127) >> 8;
                    reinterpret_cast<juce::PixelARGB*>(p)->setARGB(static_cast<juce::uint8>(a), static_cast<juce::uint8>(colour[0]),
                                                                   static_cast<juce::uint8>(colour[1]),
                                                                   static_cast<juce::uint8>(colour[2]));
                } else if (format == juce::Image::RGB) {
                    auto* pixel = reinterpret_cast<juce::PixelRGB*>(p);
                    pixel->setARGB(255, encode(got[0][x]), encode(got[1][x]), encode(got[2][x]));
                } else {
                    *p = encode(got[0][x]);
                }
            }
            ++destRow;
        }
    }
    out = result;
}

}  // namespace qvn
