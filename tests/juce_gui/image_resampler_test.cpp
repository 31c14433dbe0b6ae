// The image resampler: its kernels and contributor lists without a display
// (block means, linear interpolation, every filter keeping a flat image
// flat), and qvn::resampleImage over JUCE images (size limit, gamma,
// transparent pixels).
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <vector>

#include "juce_gui/image_resampler.h"
#include "juce_gui/resample_image.h"

namespace rs = qvn::resampler;

namespace {

// Runs a whole single-channel picture through a resampler.
std::vector<float> Resample(const std::vector<float>& in, int sw, int sh, int dw, int dh, const char* filter,
                            rs::Status* status = nullptr) {
    rs::Resampler r(sw, sh, dw, dh, rs::Edge::kClamp, 0.0f, 1.0f, filter);
    if (status) *status = r.status();
    std::vector<float> out;
    for (int y = 0; y < sh; ++y) {
        if (!r.putLine(&in[static_cast<size_t>(y * sw)])) return {};
        while (const float* row = r.getLine()) out.insert(out.end(), row, row + dw);
    }
    return out;
}

}  // namespace

TEST(ImageResampler, BoxReducingFourToOneGivesBlockMeans) {
    const int sw = 16, sh = 8;
    std::vector<float> in(sw * sh);
    for (int i = 0; i < sw * sh; ++i) in[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 101) / 100.0f;
    const std::vector<float> out = Resample(in, sw, sh, 4, 2, "box");
    ASSERT_EQ(out.size(), 8u);
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 4; ++dx) {
            double mean = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) mean += in[static_cast<size_t>((dy * 4 + y) * sw + dx * 4 + x)];
            EXPECT_NEAR(out[static_cast<size_t>(dy * 4 + dx)], mean / 16, 1e-5) << dx << "," << dy;
        }
}

TEST(ImageResampler, TentEnlargingIsLinearInterpolationWithEdgesRepeated) {
    const std::vector<float> in = {0.0f, 0.4f, 1.0f, 0.2f};
    const std::vector<float> out = Resample(in, 4, 1, 8, 1, "tent");
    ASSERT_EQ(out.size(), 8u);
    // Destination centres sit at source positions -0.25, 0.25, 0.75, ...
    const float expected[] = {0.0f, 0.1f, 0.3f, 0.55f, 0.85f, 0.8f, 0.4f, 0.2f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[static_cast<size_t>(i)], expected[i], 1e-6) << i;
}

TEST(ImageResampler, UnusableResamplersSayWhy) {
    rs::Status status = rs::Status::kOk;
    EXPECT_TRUE(Resample({0.5f, 0.5f}, 2, 1, 4, 1, "sharpest", &status).empty());
    EXPECT_EQ(status, rs::Status::kBadFilterName);
    // One destination row that needs more source rows than the scan buffer holds.
    rs::Resampler tall(1, 20000, 1, 1, rs::Edge::kClamp, 0.0f, 1.0f, "box");
    const float one = 1.0f;
    int accepted = 0;
    while (tall.putLine(&one)) ++accepted;
    EXPECT_EQ(accepted, rs::kMaxScanRows);
    EXPECT_EQ(tall.status(), rs::Status::kScanBufferFull);
    EXPECT_EQ(tall.getLine(), nullptr);
    // Sizes the 16-bit source indices cannot reach.
    EXPECT_EQ(rs::Resampler(70000, 1, 10, 1, rs::Edge::kClamp, 0, 1, nullptr).status(), rs::Status::kOutOfMemory);
    EXPECT_EQ(rs::FindFilter(nullptr), rs::FindFilter("lanczos4"));
    EXPECT_EQ(rs::FilterCount(), 16);
}

// Every filter, reducing and enlarging (both pass orders), with every edge
// rule: weights of a list sum to 1, so a flat picture stays flat.
TEST(ImageResampler, EveryFilterKeepsAFlatPictureFlat) {
    for (int f = 0; f < rs::FilterCount(); ++f) {
        const char* name = rs::FilterName(f);
        for (const auto& size : {std::pair{40, 7}, std::pair{7, 40}, std::pair{13, 13}}) {
            const std::vector<float> in(static_cast<size_t>(size.first * size.first), 0.625f);
            const std::vector<float> out = Resample(in, size.first, size.first, size.second, size.second / 2 + 1, name);
            ASSERT_EQ(out.size(), static_cast<size_t>(size.second * (size.second / 2 + 1))) << name;
            for (float v : out) ASSERT_NEAR(v, 0.625f, 2e-5) << name << " " << size.first << "->" << size.second;
        }
        for (rs::Edge edge : {rs::Edge::kWrap, rs::Edge::kReflect, rs::Edge::kClamp}) {
            const rs::SharedLists lists = rs::BuildContributors(5, 17, edge, f, 1.0, 0.3);
            ASSERT_TRUE(lists) << name;
            for (const auto& list : *lists) {
                float sum = 0;
                for (const rs::Contributor& c : list) {
                    sum += c.weight;
                    ASSERT_LT(c.index, 5) << name;
                }
                EXPECT_FLOAT_EQ(sum, 1.0f) << name;
            }
        }
    }
    // A few kernel values from their formulas.
    EXPECT_DOUBLE_EQ(rs::FilterValue(rs::FindFilter("box"), -0.5), 1.0);
    EXPECT_DOUBLE_EQ(rs::FilterValue(rs::FindFilter("box"), 0.5), 0.0);
    EXPECT_NEAR(rs::FilterValue(rs::FindFilter("mitchell"), 0.0), 16.0 / 18.0, 1e-12);
    EXPECT_NEAR(rs::FilterValue(rs::FindFilter("catmullrom"), 1.0), 0.0, 1e-12);
    EXPECT_NEAR(rs::FilterValue(rs::FindFilter("lanczos3"), 0.5), std::sin(M_PI / 2) / (M_PI / 2) * std::sin(M_PI / 6) / (M_PI / 6), 1e-9);
    EXPECT_EQ(rs::FilterValue(rs::FindFilter("lanczos12"), 11.99), 0.0);  // below the cut-off
    EXPECT_NEAR(rs::FilterValue(rs::FindFilter("kaiser"), 0.0), 1.0, 1e-12);
}

TEST(ImageResampler, EdgeRulesMapOutsideSamples) {
    // Enlarging 3 -> 9 with the tent, shifted left by one source pixel.
    const rs::SharedLists wrap = rs::BuildContributors(3, 9, rs::Edge::kWrap, rs::FindFilter("tent"), 1.0, -1.0);
    const rs::SharedLists reflect = rs::BuildContributors(3, 9, rs::Edge::kReflect, rs::FindFilter("tent"), 1.0, -1.0);
    const rs::SharedLists clamp = rs::BuildContributors(3, 9, rs::Edge::kClamp, rs::FindFilter("tent"), 1.0, -1.0);
    // The first centre lies at -1.333: samples -2 and -1.
    ASSERT_EQ((*wrap)[0].size(), 2u);
    EXPECT_EQ((*wrap)[0][0].index, 1);     // -2 mod 3
    EXPECT_EQ((*reflect)[0][0].index, 2);  // -(-2)
    EXPECT_EQ((*clamp)[0][0].index, 0);
}

TEST(ResampleImage, TooLargeSourceGivesAClearedImage) {
    juce::Image big(juce::Image::RGB, 16385, 10, false);
    big.clear(big.getBounds(), juce::Colours::white);
    juce::Image out;
    testing::internal::CaptureStderr();
    qvn::resampleImage(out, big, 100, 5, nullptr, 1.0f);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Image is too large!"), std::string::npos);
    ASSERT_TRUE(out.isValid());
    EXPECT_EQ(out.getFormat(), juce::Image::RGB);
    EXPECT_EQ(out.getWidth(), 100);
    EXPECT_EQ(out.getPixelAt(50, 2), juce::Colour(0, 0, 0));

    testing::internal::CaptureStderr();
    qvn::resampleImage(out, juce::Image(juce::Image::ARGB, 8, 8, true), 4, 4, "nope", 1.0f);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown filter"), std::string::npos);
    EXPECT_EQ(out.getWidth(), 4);
}

TEST(ResampleImage, GammaFiltersInLinearLightAndTransparencyCarriesNoColour) {
    // Black and white columns, halved with the box filter.
    juce::Image stripes(juce::Image::RGB, 8, 2, true);
    for (int x = 0; x < 8; x += 2)
        for (int y = 0; y < 2; ++y) stripes.setPixelAt(x, y, juce::Colours::white);
    struct Case {
        float gamma;
        int expected;
    } cases[] = {{1.0f, 128}, {2.2f, 186}, {0.0f, 128}, {-3.0f, 128}};  // gamma not above 0 counts as 1
    for (const Case& c : cases) {
        juce::Image out;
        qvn::resampleImage(out, stripes, 4, 1, "box", c.gamma);
        ASSERT_EQ(out.getWidth(), 4);
        for (int x = 0; x < 4; ++x) EXPECT_NEAR(out.getPixelAt(x, 0).getRed(), c.expected, 1) << c.gamma;
    }
    // Gamma 1 on a flat grey keeps it.
    juce::Image grey(juce::Image::SingleChannel, 6, 6, true);
    grey.clear(grey.getBounds(), juce::Colour(0x73000000));
    juce::Image out;
    qvn::resampleImage(out, grey, 3, 3, "mitchell", 1.0f);
    EXPECT_EQ(out.getFormat(), juce::Image::SingleChannel);
    EXPECT_NEAR(out.getPixelAt(1, 1).getAlpha(), 0x73, 1);

    // Opaque red beside a fully transparent pixel: half the alpha, and the
    // colour of what stays is red only in proportion (premultiplied).
    juce::Image pair(juce::Image::ARGB, 2, 1, true);
    pair.setPixelAt(0, 0, juce::Colours::red);
    qvn::resampleImage(out, pair, 1, 1, "box", 1.0f);
    const juce::PixelARGB p = out.getPixelAt(0, 0).getPixelARGB();
    EXPECT_NEAR(p.getAlpha(), 128, 1);
    EXPECT_NEAR(p.getRed(), 64, 1);
    EXPECT_EQ(p.getGreen(), 0);
}
