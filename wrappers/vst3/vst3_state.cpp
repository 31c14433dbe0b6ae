// The state stream: the engine's chunk as it is, with "--bypass" appended
// while the bypass parameter is on. setState also takes VST 2 bank files
// ('CcnK', bare or behind a 'VstW' header), so projects and banks saved with
// the VST 2 plug-in load here. Every header is checked against the bytes
// actually present before it is used, and an engine that refuses the chunk
// makes the call fail.
#include <pluginterfaces/base/ibstream.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "wrappers/vst3/generic_vst3_processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

constexpr char kBypassSuffix[] = "--bypass";
constexpr size_t kBypassSuffixBytes = 8;
// The engine's chunk size travels as a 32-bit count.
constexpr int64 kMaxStateBytes = 0x7FFFFFFF;

constexpr uint32_t FourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Offsets in a VST 2 bank chunk.
constexpr size_t kFxMagicOffset = 8;
constexpr size_t kFxVersionOffset = 20;
constexpr size_t kChunkSizeOffset = 156;
constexpr size_t kChunkDataOffset = 160;

}  // namespace

int loadFxChunk(vst2::AEffect* engine, const unsigned char* chunk, size_t available) {
    if (!engine || !chunk || available < kChunkDataOffset) {
        std::fprintf(stderr, "loadFxChunk: a bank of %zu bytes is shorter than its header\n", available);
        return 1;
    }
    const uint32_t magic = BigEndian32(chunk + kFxMagicOffset);
    if (magic != FourCC("FBCh") && magic != FourCC("FxBk")) {
        std::fprintf(stderr, "Wrong fxMagic.\n");
        return 1;
    }
    const auto version = static_cast<int32_t>(BigEndian32(chunk + kFxVersionOffset));
    if (version != 1 && version != 2) {
        std::fprintf(stderr, "Wrong fxVersion %d.\n", version);
        return 1;
    }
    const uint32_t size = BigEndian32(chunk + kChunkSizeOffset);
    if (size > available - kChunkDataOffset || size > static_cast<uint32_t>(kMaxStateBytes)) {
        std::fprintf(stderr, "loadFxChunk: the bank's chunk of %u bytes runs past the %zu bytes given\n", size,
                     available);
        return 1;
    }
    void* data = const_cast<unsigned char*>(chunk + kChunkDataOffset);
    if (engine->dispatcher(engine, vst2::effSetChunk, 0, static_cast<vst2::VstIntPtr>(size), data, 0.0f) == 0) {
        std::fprintf(stderr, "loadFxChunk: the engine did not accept the bank's chunk\n");
        return 1;
    }
    return 0;
}

tresult GenericVst3Processor::getComponentStream(IBStream* state) {
    const Vst3Conversation::QuietCall quiet(conversation_);
    if (!state || !engine_) return kResultFalse;
    void* chunk = nullptr;
    const vst2::VstIntPtr size = engine_->dispatcher(engine_, vst2::effGetChunk, 0, 0, &chunk, 0.0f);
    if (size <= 0 || !chunk || size > kMaxStateBytes) return kResultFalse;
    int32 written = 0;
    if (state->write(chunk, static_cast<int32>(size), &written) != kResultOk || written != size) return kResultFalse;
    if (bypassId_ >= 0 && getParamNormalized(static_cast<ParamID>(bypassId_)) > 0.5) {
        if (state->write(const_cast<char*>(kBypassSuffix), kBypassSuffixBytes, &written) != kResultOk ||
            written != static_cast<int32>(kBypassSuffixBytes))
            return kResultFalse;
    }
    return kResultOk;
}

// The controller has no state of its own: the component's, which the host
// has just loaded into this same object, covers everything. Answering
// kResultOk departs from the plain wrapper's refusal (kNotImplemented),
// which left a host's own values behind a state load: a host reads every
// value again inside its own state load (under its own lock, before any
// block) only for a controller that took the component's state, and
// otherwise only at a restart, which by then may find its copy at the loaded
// values already (a block's output change reached the copy alone), so its
// control and lanes kept the value from before the load. From here the
// host holds the engine's values, and no restart follows for them.
tresult GenericVst3Processor::setComponentState(IBStream* state) {
    return Guarded<tresult>("GenericVst3Processor::setComponentState", kInternalError, [&] {
        if (!state || !engine_) return kResultFalse;
        conversation_.ControllerTookState();
        return kResultOk;
    });
}

tresult GenericVst3Processor::setComponentStream(IBStream* state) {
    // A move not yet told is the state's to replace (HostConversation::StateLoads).
    conversation_.StateLoads();
    const Vst3Conversation::QuietCall quiet(conversation_, Vst3Conversation::Loads::kValues);
    if (!state || !engine_) return kResultFalse;
    int64 size = 0;
    if (state->seek(0, IBStream::kIBSeekEnd, &size) != kResultOk || size <= 0) return kResultFalse;
    if (size > kMaxStateBytes) {
        std::fprintf(stderr, "GenericVst3Processor::setState: a state of %lld bytes is refused\n",
                     static_cast<long long>(size));
        return kResultFalse;
    }
    if (state->seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk) return kResultFalse;
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "GenericVst3Processor::setState: no memory for a state of %lld bytes\n",
                     static_cast<long long>(size));
        return kResultFalse;
    }
    int32 read = 0;
    if (state->read(buffer.data(), static_cast<int32>(size), &read) != kResultOk || read < size) return kResultFalse;

    size_t length = buffer.size();
    bool bypass = false;
    if (length >= kBypassSuffixBytes &&
        std::memcmp(buffer.data() + length - kBypassSuffixBytes, kBypassSuffix, kBypassSuffixBytes) == 0) {
        length -= kBypassSuffixBytes;
        bypass = true;
    }
    setParamNormalized(static_cast<ParamID>(bypassId_), bypass ? 1.0 : 0.0);

    const unsigned char* bytes = buffer.data();
    const uint32_t magic = length >= 4 ? BigEndian32(bytes) : 0;
    if (magic == FourCC("VstW")) {
        if (length < 12 || BigEndian32(bytes + 8) != 1) return kResultFalse;
        const uint64_t start = 8 + uint64_t(BigEndian32(bytes + 4));
        if (start > length) {
            std::fprintf(stderr, "GenericVst3Processor::setState: the VST 2 header runs past the state\n");
            return kResultFalse;
        }
        return loadFxChunk(engine_, bytes + start, length - start) == 0 ? kResultOk : kResultFalse;
    }
    if (magic == FourCC("CcnK")) return loadFxChunk(engine_, bytes, length) == 0 ? kResultOk : kResultFalse;
    if (magic == FourCC("VST3")) {
        std::fprintf(stderr, "Loading vst2 preset in vst3 not supported.\n");
        return kResultFalse;
    }
    if (length == 0) return kResultFalse;
    const vst2::VstIntPtr taken =
        engine_->dispatcher(engine_, vst2::effSetChunk, 0, static_cast<vst2::VstIntPtr>(length), buffer.data(), 0.0f);
    return taken != 0 ? kResultOk : kResultFalse;
}

}  // namespace qvn
