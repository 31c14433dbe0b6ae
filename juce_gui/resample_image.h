#pragma once
// Resizes a JUCE image with the image resampler, filtering in linear light
// (the gamma given) and on unpremultiplied colours.
#include <juce_graphics/juce_graphics.h>

namespace qvn {

// out receives the image at destWidth x destHeight in the source's format;
// a source wider or taller than 16384 pixels, an unknown filter or a failed
// allocation give a cleared image and a message on the standard error stream.
// filterName null means "lanczos4"; a gamma that is not above 0 counts as 1.
void resampleImage(juce::Image& out, const juce::Image& in, int destWidth, int destHeight, const char* filterName,
                   float gamma);

}  // namespace qvn
