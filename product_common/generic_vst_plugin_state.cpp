// The state blob: exactly the text of the controller script's saveState, and
// back through its restoreState. The blob's content belongs to the scripts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "product_common/generic_vst_plugin.h"
#include "product_common/synth_controller.h"

using namespace vst2;


VstInt32 GenericVSTPlugin::getChunk(void** data, bool) {
    if (!data) return 0;
    *data = nullptr;
    if (!controller_) return 0;
    // saveState may return a longer text on the second call than on the
    // first (the state changed in between): the buffer has room to spare, and
    // a text that outgrew even that is asked for again, rather than handing
    // the host an empty save.
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const size_t size = controller_->GetState(nullptr, 0);
        if (size == 0) return 0;
        if (size > static_cast<size_t>(kMaxStateBytes)) {
            std::fprintf(stderr, "ERROR GenericVSTPlugin::getChunk: the state text of %zu bytes is too large\n", size);
            return 0;
        }
        // Room for a text that grows before the copy is taken.
        size_t capacity = size * 2 + 4096;
        if (capacity > static_cast<size_t>(kMaxStateBytes)) capacity = static_cast<size_t>(kMaxStateBytes);
        std::free(chunk_);
        chunk_ = std::malloc(capacity);
        if (!chunk_) {
            std::fprintf(stderr, "ERROR GenericVSTPlugin::getChunk: no memory for %zu bytes of state\n", capacity);
            return 0;
        }
        const size_t written = controller_->GetState(chunk_, capacity);
        if (written != 0) {
            *data = chunk_;
            return static_cast<VstInt32>(written);
        }
    }
    std::fprintf(stderr, "ERROR GenericVSTPlugin::getChunk: the state text kept growing while it was saved\n");
    return 0;
}

VstInt32 GenericVSTPlugin::setChunk(void* data, VstInt32 byteSize, bool) {
    if (byteSize <= 0 || !data || !controller_) return 0;
    if (byteSize > kMaxStateBytes) {
        std::fprintf(stderr,
                     "ERROR GenericVSTPlugin::setChunk: a state of %d bytes is larger than any this plug-in saves; "
                     "the current state is kept\n",
                     static_cast<int>(byteSize));
        return 0;
    }
    // The controller loads the text up to a zero byte, and keeps a blob it
    // cannot load whole, as it came.
    if (!controller_->SetState(data, static_cast<size_t>(byteSize))) {
        std::fprintf(stderr, "ERROR GenericVSTPlugin::setChunk: the scripts did not accept the state\n");
        return 0;
    }
    return byteSize;
}
