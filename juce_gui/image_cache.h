#pragma once
// QVNImageCache: images (and texts) kept under string keys for every editor
// of the process, so that a bitmap rendered by one editor is drawn by the
// next without rendering it again. Stored images live until the process
// ends.
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <string>

namespace qvn {

class QVNImageCache {
public:
    // Stores image (or none) under key with its editable flag, and the text
    // when given. A key already present is left as it is the first time it
    // comes again (with a message on the standard error stream) and replaced
    // on later repeats.
    static void CacheImage(const std::string& key, const std::optional<juce::Image>& image, bool editable,
                           const std::optional<std::string>& text);

    struct Entry {
        std::optional<juce::Image> image;
        std::optional<std::string> text;
        bool editable = false;
    };
    // The entry under key, if any.
    static std::optional<Entry> Find(const std::string& key);
};

}  // namespace qvn
