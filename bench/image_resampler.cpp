// The editor's image resampler: a supersampled 4x rendering of a 256 x 256
// bitmap (1024 x 1024 ARGB source) reduced with a few filters, gamma 2.2.
// Reports source pixels per second.
#include <benchmark/benchmark.h>

#include <juce_graphics/juce_graphics.h>

#include "juce_gui/resample_image.h"

namespace {

const char* const kFilters[] = {"box", "mitchell", "lanczos4", "lanczos12"};

void BM_ResampleImage(benchmark::State& state) {
    const char* filter = kFilters[state.range(0)];
    juce::Image source(juce::Image::ARGB, 1024, 1024, true);
    {
        juce::Graphics g(source);
        g.setGradientFill(juce::ColourGradient(juce::Colours::red, 0, 0, juce::Colours::transparentBlack, 1024, 1024, false));
        g.fillEllipse(40, 40, 900, 900);
    }
    juce::Image out;
    for (auto _ : state) {
        qvn::resampleImage(out, source, 256, 256, filter, 2.2f);
        benchmark::DoNotOptimize(out.getPixelData());
    }
    state.SetLabel(filter);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_ResampleImage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
