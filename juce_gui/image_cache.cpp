/*
 * Keeps images and texts in one process-wide table behind a mutex, so that a store and a lookup
 * never run at the same time. The editable flag belongs to the pixel data rather than to the key,
 * so two keys with the same pixels share one flag, and the last store sets it. Each valid image
 * stored is also held in a second map, which stops its pixel address from being reused while the
 * flag map still refers to it.
 */
#include "juce_gui/image_cache.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace qvn {

namespace {

struct Cache {
    std::mutex lock;
    std::map<std::string, std::optional<juce::Image>> images;
    std::map<std::string, std::string> texts;
    std::map<const juce::ImagePixelData*, bool> editable;
    // Every image ever stored: the cache keeps them alive until exit.
    std::map<const juce::ImagePixelData*, juce::Image> owned;
    std::set<std::string> warned;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

}  // namespace

void QVNImageCache::CacheImage(const std::string& key, const std::optional<juce::Image>& image, bool editable,
                               const std::optional<std::string>& text) {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.images.count(key) && !c.warned.count(key)) {
        std::fprintf(stderr, "QVNImageCache::CacheImage called twice with the same key: %s\n", key.c_str());
        c.warned.insert(key);
        return;
    }
    if (image && image->isValid()) {
        c.owned.emplace(image->getPixelData(), *image);
        c.editable[image->getPixelData()] = editable;
    }
    // An invalid image is stored as none but the key still exists, so Find returns an entry
    // without an image instead of nothing.
    c.images[key] = image && image->isValid() ? image : std::nullopt;
    if (text) c.texts[key] = *text;
}

std::optional<QVNImageCache::Entry> QVNImageCache::Find(const std::string& key) {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    auto found = c.images.find(key);
    if (found == c.images.end()) return std::nullopt;
    Entry entry;
    entry.image = found->second;
    if (entry.image) entry.editable = c.editable.emplace(entry.image->getPixelData(), false).first->second;
    auto text = c.texts.find(key);
    if (text != c.texts.end()) entry.text = text->second;
    return entry;
}

}  // namespace qvn
