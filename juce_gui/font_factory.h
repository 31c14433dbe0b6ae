#pragma once
// Fonts of the built-in widgets, loaded from the font files in the scripts'
// "Fonts" folder, once for each file name, height and style, and shared by
// every editor of the process. Files are found through link files: an
// installation may keep a file elsewhere and leave, where it is expected, a
// text file named after it plus ".qvnlink" whose first line names the folder
// that holds it.
#include <juce_graphics/juce_graphics.h>

#include <string>

namespace qvn {

class FontFactory {
public:
    // The folder of the font files (UTF-8); the last call wins. Fonts already
    // loaded keep the file they came from.
    static void SetFontPath(const std::string& path);
    static std::string FontPath();
    // The folder of the scripts' bitmaps, kept for the interface.
    static void SetBitmapPath(const std::string& path);
    static std::string BitmapPath();
    // The font of fileName in the font folder, height in points. Never null:
    // a file that cannot be loaded gives the default sans-serif face at that
    // height (and is not tried again). The font belongs to the factory.
    static const juce::Font* GetFont(const std::string& fileName, float height, int styleFlags);
};

// A typeface from the bytes of a font file, or null when they hold no usable
// font.
juce::Typeface::Ptr TypefaceFromFontData(const void* data, size_t size);

// A file path in UTF-8; a relative one is taken from the working directory.
juce::File FileAtUTF8Path(const std::string& path);

// path itself, or the file of the same name in the folder that a link file
// beside it (path's full name plus ".qvnlink") names. One level deep.
juce::File GetJuceFileAtPath(const juce::File& path);
juce::File GetJuceFileAtPath(const juce::File& folder, const std::string& fileName);
juce::File GetJuceFileAtPath(const std::string& folder, const std::string& fileName);

}  // namespace qvn
