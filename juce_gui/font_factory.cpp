/*
 * Keeps the fonts of the process in one cache and finds the files they are loaded from. GetFont
 * looks up name, height and style; on a miss it resolves the file through GetJuceFileAtPath, tests
 * its bytes in TypefaceFromFontData and stores the outcome, be it the loaded face or the default
 * one. The two folder paths and the cache share one mutex. SetFontPath should come before the
 * first GetFont for a file, because a fallback font stays cached under its key.
 */
#include "juce_gui/font_factory.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qvn {

namespace {

// The folder is not part of the key, so a later SetFontPath does not reload fonts already cached.
// Heights compare exactly: 12 and 12.5 are two entries.
struct FontKey {
    std::string fileName;
    float height;
    int styleFlags;
    bool operator<(const FontKey& o) const {
        return std::tie(fileName, height, styleFlags) < std::tie(o.fileName, o.height, o.styleFlags);
    }
};

// Process-wide state, created on first use and kept until exit.
struct Factory {
    std::mutex lock;
    std::string fontPath;
    std::string bitmapPath;
    std::map<FontKey, std::unique_ptr<juce::Font>> fonts;
};

// A function-local static is initialised once even when several threads arrive together.
Factory& TheFactory() {
    static Factory factory;
    return factory;
}

}  // namespace

void FontFactory::SetFontPath(const std::string& path) {
    Factory& f = TheFactory();
    std::lock_guard<std::mutex> hold(f.lock);
    f.fontPath = path;
}

// Returns a copy made under the lock, so a later SetFontPath cannot change the string a caller
// holds.
std::string FontFactory::FontPath() {
    Factory& f = TheFactory();
    std::lock_guard<std::mutex> hold(f.lock);
    return f.fontPath;
}

void FontFactory::SetBitmapPath(const std::string& path) {
    Factory& f = TheFactory();
    std::lock_guard<std::mutex> hold(f.lock);
    f.bitmapPath = path;
}

std::string FontFactory::BitmapPath() {
    Factory& f = TheFactory();
    std::lock_guard<std::mutex> hold(f.lock);
    return f.bitmapPath;
}

const juce::Font* FontFactory::GetFont(const std::string& fileName, float height, int styleFlags) {
    Factory& f = TheFactory();
    // Held through the whole load, so two threads asking for the same new font load it once.
    std::lock_guard<std::mutex> hold(f.lock);
    const FontKey key{fileName, height, styleFlags};
    auto found = f.fonts.find(key);
    if (found != f.fonts.end()) return found->second.get();
    // An empty name asks for the toolkit's default face, quietly.
    const bool named = !fileName.empty();
    if (named && f.fontPath.empty())
        std::fprintf(stderr, "GetFont: Trying to get typeface %s before calling SetFontPath\n", fileName.c_str());
    const juce::File file = !named || f.fontPath.empty() ? juce::File() : GetJuceFileAtPath(f.fontPath, fileName);
    juce::Typeface::Ptr typeface;
    juce::MemoryBlock data;
    if (file != juce::File() && file.loadFileAsData(data) && data.getSize() > 0)
        typeface = TypefaceFromFontData(data.getData(), data.getSize());
    if (!typeface && named)
        std::fprintf(stderr, "FontFactory::GetFont: could not load font data from %s\n",
                     file == juce::File() ? fileName.c_str() : file.getFullPathName().toRawUTF8());
    std::unique_ptr<juce::Font> font;
    if (typeface) {
        font = std::make_unique<juce::Font>(typeface);
        const float points = font->getTypefacePtr()->getHeightToPointsFactor();
        // JUCE heights differ from points by a factor of the typeface. With a factor of 0.8, 12
        // points become a height of 15. A factor of 0 or below is ignored, and the result is kept
        // between 0.1 and 10000.
        font->setHeight(juce::jlimit(0.1f, 10000.0f, points > 0 ? height / points : height));
    } else {
        font = std::make_unique<juce::Font>(juce::Font::getDefaultSansSerifFontName(), juce::jlimit(0.1f, 10000.0f, height),
                                            styleFlags);
    }
    // The map owns the font through a pointer, so the returned address stays valid while further
    // entries are added.
    return f.fonts.emplace(key, std::move(font)).first->second.get();
}

// JUCE hands font bytes to FreeType and uses the face without checking that
// one was made: bytes that are no font (or a font without character maps)
// would crash it. They are tried here first.
juce::Typeface::Ptr TypefaceFromFontData(const void* data, size_t size) {
    if (!data || size == 0) return nullptr;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    FT_Face face = nullptr;
    // A face opened from memory reads the caller's bytes in place, so data must stay valid until
    // FT_Done_Face. The face is released before the library it belongs to.
    const bool usable = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), 0,
                                           &face) == 0 &&
                        face != nullptr && face->num_charmaps > 0;
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return usable ? juce::Typeface::createSystemTypefaceFor(data, size) : nullptr;
}

juce::File FileAtUTF8Path(const std::string& path) {
    // juce::File expects an absolute path, so a relative one is resolved against the working
    // directory first.
    const juce::String p = juce::String::fromUTF8(path.c_str());
    return juce::File::isAbsolutePath(p) ? juce::File(p) : juce::File::getCurrentWorkingDirectory().getChildFile(p);
}

juce::File GetJuceFileAtPath(const juce::File& path) {
    // An existing file wins, and the link beside it is then not read.
    if (path.exists()) return path;
    const juce::File link = path.getSiblingFile(path.getFileName() + ".qvnlink");
    if (!link.existsAsFile()) return path;
    // Lines end at LF, CR or CR LF; only the first one counts.
    const juce::String text = link.loadFileAsString();
    if (text.isEmpty()) {
        std::fprintf(stderr, "qvn::GetJuceFileAtPath - invalid qvnlink file or bad permissions for %s\n",
                     link.getFullPathName().toRawUTF8());
        return path;
    }
    const int end = text.indexOfAnyOf("\r\n");
    const juce::String folder = end < 0 ? text : text.substring(0, end);
    // The folder may be absolute or relative to the link's own directory. For a.ttf, a link
    // a.ttf.qvnlink whose first line is "../fonts" leads to ../fonts/a.ttf. If that file is absent
    // the original path is returned, and the caller's load fails on it.
    const juce::File candidate = link.getParentDirectory().getChildFile(folder).getChildFile(path.getFileName());
    if (candidate.exists()) return candidate;
    std::fprintf(stderr, "qvn::GetJuceFileAtPath - linked file %s doesn't exist (linked from %s)\n",
                 candidate.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
    return path;
}

juce::File GetJuceFileAtPath(const juce::File& folder, const std::string& fileName) {
    return GetJuceFileAtPath(folder.getChildFile(juce::String::fromUTF8(fileName.c_str())));
}

juce::File GetJuceFileAtPath(const std::string& folder, const std::string& fileName) {
    return GetJuceFileAtPath(FileAtUTF8Path(folder), fileName);
}

}  // namespace qvn
