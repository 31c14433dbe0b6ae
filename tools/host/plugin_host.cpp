#include "tools/host/plugin_host.h"

#include "platform/vst2/audio_effect.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace xj3host {

using namespace vst2;

namespace {
// VSTPluginMain calls back before it returns the AEffect, so the host being
// loaded is kept here until the effect's user field can carry it.
std::mutex g_loadingMutex;
PluginHost* g_loading = nullptr;

// The ELF types of this process's own class: a library of the other class
// is refused by the loader with its own word.
using NativeEhdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using NativePhdr = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

bool ReadAt(int fd, void* to, size_t size, uint64_t offset) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// How an ELF library of this process's class is damaged, checked against
// its own headers: the loader maps every loaded segment from the file, and
// a segment that runs past the file's end (a copy cut short) kills the
// process with SIGBUS, and no word, when its missing page is touched.
// Empty where it is whole, or where it is no such library at all (the
// loader says what it is then).
std::string LibraryDamage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    unsigned char ident[EI_NIDENT] = {};
    const size_t head = size < EI_NIDENT ? static_cast<size_t>(size) : EI_NIDENT;
    if (head < SELFMAG || !ReadAt(fd, ident, head, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
    if (head < EI_NIDENT) return "it ends inside its ELF header";
    if (ident[EI_CLASS] != kNativeClass || ident[EI_DATA] != kNativeData) return {};
    NativeEhdr header{};
    if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return "it ends inside its ELF header";
    if (header.e_type != ET_DYN || header.e_phnum == PN_XNUM) return {};
    if (header.e_phentsize != sizeof(NativePhdr) || header.e_phnum == 0) return "its ELF header is damaged";
    const uint64_t tableEnd = static_cast<uint64_t>(header.e_phoff) + uint64_t{header.e_phnum} * sizeof(NativePhdr);
    if (tableEnd > size)
        return "the file has " + std::to_string(size) + " bytes where its program headers end at byte " +
               std::to_string(tableEnd) + "; copy or build it again";
    std::vector<NativePhdr> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(NativePhdr), header.e_phoff))
        return "its program headers cannot be read";
    uint64_t loadedEnd = 0;
    for (const NativePhdr& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        const uint64_t offset = segment.p_offset, bytes = segment.p_filesz;
        if (bytes > UINT64_MAX - offset) return "its program headers load a segment beyond any file";
        if (offset + bytes > loadedEnd) loadedEnd = offset + bytes;
    }
    if (loadedEnd > size)
        return "the file has " + std::to_string(size) + " bytes where its program headers load " +
               std::to_string(loadedEnd) + " (a copy cut short?); copy or build it again";
    return {};
}

}  // namespace

PluginHost::PluginHost() {
    time_.sampleRate = 44100.0;
    time_.tempo = 120.0;
    time_.timeSigNumerator = 4;
    time_.timeSigDenominator = 4;
    time_.flags = kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
}

PluginHost::~PluginHost() { Close(); }

bool PluginHost::Load(const std::string& libraryPath) {
    Close();
    if (const std::string damage = LibraryDamage(libraryPath); !damage.empty()) {
        error_ = "the library " + libraryPath + " is damaged: " + damage;
        return false;
    }
    if (!library_.Open(libraryPath)) {
        error_ = "cannot load " + libraryPath + ": " + library_.Error();
        return false;
    }
    using MainProc = AEffect* (*)(audioMasterCallback);
    auto main = reinterpret_cast<MainProc>(library_.Symbol("VSTPluginMain"));
    if (!main) {
        error_ = libraryPath + " exports no VSTPluginMain";
        library_.Close();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_loadingMutex);
        g_loading = this;
        effect_ = main(&HostCallback);
        g_loading = nullptr;
    }
    if (!effect_ || effect_->magic != kEffectMagic) {
        error_ = libraryPath + ": VSTPluginMain returned no valid plug-in";
        effect_ = nullptr;
        library_.Close();
        return false;
    }
    effect_->user = this;
    return true;
}

bool PluginHost::Start(double sampleRate, int maxBlock) {
    if (!effect_) return false;
    sampleRate_ = sampleRate;
    maxBlock_ = maxBlock;
    time_.sampleRate = sampleRate;
    Dispatch(effOpen);
    Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    Dispatch(effSetBlockSize, 0, maxBlock);
    Dispatch(effMainsChanged, 0, 1);
    Dispatch(effStartProcess);
    started_ = true;
    return true;
}

bool PluginHost::ChangeSampleRate(double sampleRate) {
    if (!effect_ || !started_) return false;
    Dispatch(effStopProcess);
    Dispatch(effMainsChanged, 0, 0);
    sampleRate_ = sampleRate;
    time_.sampleRate = sampleRate;
    Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    Dispatch(effMainsChanged, 0, 1);
    Dispatch(effStartProcess);
    return true;
}

void PluginHost::Close() {
    if (effect_) {
        if (started_) {
            Dispatch(effStopProcess);
            Dispatch(effMainsChanged, 0, 0);
        }
        Dispatch(effClose);
        effect_ = nullptr;
    }
    started_ = false;
    library_.Close();
}

VstIntPtr PluginHost::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

int PluginHost::ParameterCount() const { return effect_ ? effect_->numParams : 0; }

std::string PluginHost::ParameterName(int index) {
    char text[256] = {0};
    Dispatch(effGetParamName, index, 0, text);
    text[sizeof text - 1] = 0;
    return text;
}

std::string PluginHost::ParameterDisplay(int index) {
    char text[256] = {0};
    Dispatch(effGetParamDisplay, index, 0, text);
    text[sizeof text - 1] = 0;
    return text;
}

int PluginHost::FindParameter(const std::string& name) {
    for (int i = 0; i < ParameterCount(); ++i)
        if (ParameterName(i) == name) return i;
    return -1;
}

void PluginHost::SetParameter(int index, float normalised) {
    if (effect_) effect_->setParameter(effect_, index, normalised);
}

float PluginHost::GetParameter(int index) { return effect_ ? effect_->getParameter(effect_, index) : 0.0f; }

void PluginHost::Process(float* left, float* right, int frames) {
    if (!effect_) return;
    if (!pending_.empty()) {
        midiStore_.assign(pending_.size(), VstMidiEvent{});
        for (size_t i = 0; i < pending_.size(); ++i) {
            VstMidiEvent& e = midiStore_[i];
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.deltaFrames = pending_[i].frame;
            for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(pending_[i].bytes[b]);
        }
        // VstEvents ends in a pointer array that holds numEvents entries.
        size_t bytes = offsetof(VstEvents, events) + sizeof(VstEvent*) * midiStore_.size();
        eventsStore_.assign(bytes, 0);
        auto* events = reinterpret_cast<VstEvents*>(eventsStore_.data());
        events->numEvents = static_cast<VstInt32>(midiStore_.size());
        for (size_t i = 0; i < midiStore_.size(); ++i)
            events->events[i] = reinterpret_cast<VstEvent*>(&midiStore_[i]);
        Dispatch(effProcessEvents, 0, 0, events);
        pending_.clear();
    }
    float* outs[2] = {left, right};
    effect_->processReplacing(effect_, nullptr, outs, frames);
    time_.samplePos += frames;
    time_.ppqPos += frames / sampleRate_ * time_.tempo / 60.0;
}

std::vector<char> PluginHost::GetChunk() {
    void* data = nullptr;
    VstIntPtr size = Dispatch(effGetChunk, 0, 0, &data);
    if (!data || size <= 0) return {};
    const char* p = static_cast<const char*>(data);
    return std::vector<char>(p, p + size);
}

bool PluginHost::SetChunk(const std::vector<char>& data) {
    std::vector<char> copy = data;  // hosts hand over their own buffer
    return Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.empty() ? nullptr : copy.data()) != 0;
}

VstIntPtr PluginHost::HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    PluginHost* host = effect ? static_cast<PluginHost*>(effect->user) : nullptr;
    if (!host) host = g_loading;
    if (!host) return opcode == audioMasterVersion ? kVstVersion : 0;
    return host->Answer(opcode, index, value, ptr, opt);
}

void PluginHost::SetCallListener(CallListener listener) {
    listener_.store(listener ? std::make_shared<const CallListener>(std::move(listener))
                             : std::shared_ptr<const CallListener>());
    while (calls_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

VstIntPtr PluginHost::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    calls_.fetch_add(1, std::memory_order_acq_rel);
    if (const std::shared_ptr<const CallListener> listener = listener_.load()) (*listener)(opcode, index, opt);
    calls_.fetch_sub(1, std::memory_order_acq_rel);
    switch (opcode) {
        case audioMasterVersion: return kVstVersion;
        case audioMasterAutomate: ++automations_; return 1;
        case audioMasterGetTime: return reinterpret_cast<VstIntPtr>(&time_);
        case audioMasterGetSampleRate: return static_cast<VstIntPtr>(sampleRate_);
        case audioMasterGetBlockSize: return maxBlock_;
        case audioMasterGetCurrentProcessLevel: return offline_ ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
        case audioMasterGetVendorString:
            if (ptr) CopyBounded(static_cast<char*>(ptr), "Velmora Tools", kVstMaxVendorStrLen);
            return 1;
        case audioMasterGetProductString:
            if (ptr) CopyBounded(static_cast<char*>(ptr), product_.c_str(), kVstMaxProductStrLen);
            return 1;
        case audioMasterGetVendorVersion: return 1;
        case audioMasterSizeWindow:
            askedWidth_ = index;
            askedHeight_ = static_cast<int>(value);
            return 1;
        case audioMasterWantMidi: return 1;
        case audioMasterCanDo: {
            const char* what = static_cast<const char*>(ptr);
            if (!what) return 0;
            static const char* kCan[] = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "sizeWindow"};
            for (const char* c : kCan)
                if (std::strcmp(what, c) == 0) return 1;
            return 0;
        }
        default: return 0;
    }
}

}  // namespace xj3host
