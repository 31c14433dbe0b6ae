/*
 * Loads one VST 2 plug-in at a time and plays the host's side of both directions of calls.
 * Requests go out through Dispatch and the AEffect's function pointers, while the plug-in's own
 * calls arrive at HostCallback, which finds the right host and passes them to Answer. The usual
 * order is Load, Start, then QueueMidi and Process for each block, and Close at the end. Both
 * directions share time_, sampleRate_ and maxBlock_, so what Start and Process store is what the
 * plug-in reads back.
 */
#include "tools/host/plugin_host.h"

#include "platform/vst2/audio_effect.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace xj3host {

using namespace vst2;

namespace {
// VSTPluginMain calls back before it returns the AEffect, so the host being
// loaded is kept here until the effect's user field can carry it.
std::mutex g_loadingMutex;
PluginHost* g_loading = nullptr;

}  // namespace

PluginHost::PluginHost() {
    time_.sampleRate = 44100.0;
    time_.tempo = 120.0;
    time_.timeSigNumerator = 4;
    time_.timeSigDenominator = 4;
    // The flags tell the plug-in which fields it may read; ppqPos counts from zero and Process
    // moves it on.
    time_.flags = kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
}

PluginHost::~PluginHost() { Close(); }

bool PluginHost::Load(const std::string& libraryPath) {
    // A host can be loaded again: the previous plug-in is shut down before its library is
    // replaced.
    Close();
    if (!library_.Open(libraryPath)) {
        error_ = (library_.Damaged() ? "the library " + libraryPath + " is damaged: " : "cannot load " + libraryPath + ": ") +
                 library_.Error();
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
        // g_loading is a single pointer for the whole process, so the lock lets one host at a time
        // run VSTPluginMain.
        std::lock_guard<std::mutex> lock(g_loadingMutex);
        g_loading = this;
        effect_ = main(&HostCallback);
        g_loading = nullptr;
    }
    if (!effect_ || effect_->magic != kEffectMagic) {
        error_ = libraryPath + ": VSTPluginMain returned no valid plug-in";
        // Dropped without effClose, since a null or wrongly marked effect can't be dispatched to;
        // with effect_ null, a later Close skips it too.
        effect_ = nullptr;
        library_.Close();
        return false;
    }
    // From here on HostCallback finds this host through the effect and no longer needs g_loading.
    effect_->user = this;
    return true;
}

bool PluginHost::Start(double sampleRate, int maxBlock) {
    if (!effect_) return false;
    // Stored before effOpen, because the plug-in may ask for the rate, block size or time while it
    // opens. Rate and block size are then sent before effMainsChanged switches processing on. A
    // maxBlock of 0 sends no block size, and audioMasterGetBlockSize then answers 0.
    sampleRate_ = sampleRate;
    maxBlock_ = maxBlock;
    time_.sampleRate = sampleRate;
    Dispatch(effOpen);
    Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    if (maxBlock > 0) Dispatch(effSetBlockSize, 0, maxBlock);
    Dispatch(effMainsChanged, 0, 1);
    Dispatch(effStartProcess);
    started_ = true;
    return true;
}

bool PluginHost::ChangeSampleRate(double sampleRate) {
    if (!effect_ || !started_) return false;
    // The rate is changed only while the plug-in is switched off, so processing is stopped, then
    // suspended, and resumed in the reverse order. The song position in time_ is kept.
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
    // A plug-in that was loaded but never started gets only effClose. The library goes last,
    // because the dispatcher's code lives in it. A second call finds effect_ null and dispatches
    // nothing.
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
    // Ends the text even if the plug-in filled all 256 bytes; one that writes nothing yields an
    // empty string.
    text[sizeof text - 1] = 0;
    return text;
}

std::string PluginHost::ParameterDisplay(int index) {
    char text[256] = {0};
    Dispatch(effGetParamDisplay, index, 0, text);
    text[sizeof text - 1] = 0;
    return text;
}

// Asks the plug-in for each name in turn and needs an exact match; among duplicates the lowest
// index wins.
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
        // Sized in full before any address is taken, since growing the vector later would move the
        // events that eventsStore_ points to. Both stores are members, so the events stay in place
        // through the processReplacing call below.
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
        // Three messages on a 64-bit build need 24 bytes of pointers after the header.
        eventsStore_.assign(bytes, 0);
        auto* events = reinterpret_cast<VstEvents*>(eventsStore_.data());
        events->numEvents = static_cast<VstInt32>(midiStore_.size());
        for (size_t i = 0; i < midiStore_.size(); ++i)
            events->events[i] = reinterpret_cast<VstEvent*>(&midiStore_[i]);
        Dispatch(effProcessEvents, 0, 0, events);
        // Each queued message is sent once, with the next block only.
        pending_.clear();
    }
    // A null after the last channel, as the VST 3 wrapper ends its lists:
    // a plug-in that counts the channels it was given stops there.
    float* outs[3] = {left, right, nullptr};
    effect_->processReplacing(effect_, nullptr, outs, frames);
    // Moved on after rendering, so a plug-in that asks for the time during the block gets the
    // position of its first frame. At 44100 Hz and 120 BPM, 22050 frames add 22050 / 44100 * 120 /
    // 60 = 1 quarter note.
    time_.samplePos += frames;
    time_.ppqPos += frames / sampleRate_ * time_.tempo / 60.0;
}

std::vector<char> PluginHost::GetChunk() {
    void* data = nullptr;
    VstIntPtr size = Dispatch(effGetChunk, 0, 0, &data);
    // The chunk is copied out of the plug-in's memory; a null pointer or a size of zero or less
    // gives an empty vector.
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
    // While VSTPluginMain runs, effect may be null or its user field unset, so g_loading steps in.
    // With no host at all, only the version question gets a real answer.
    PluginHost* host = effect ? static_cast<PluginHost*>(effect->user) : nullptr;
    if (!host) host = g_loading;
    if (!host) return opcode == audioMasterVersion ? kVstVersion : 0;
    return host->Answer(opcode, index, value, ptr, opt);
}

void PluginHost::SetCallListener(CallListener listener) {
    // The new listener is put in place before the wait, so later calls pick it up while earlier
    // ones finish. Don't call this from inside a listener: that call's own count would keep the
    // loop from ending.
    listener_.store(listener ? std::make_shared<const CallListener>(std::move(listener))
                             : std::shared_ptr<const CallListener>());
    while (calls_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

VstIntPtr PluginHost::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    // Counted before the listener is fetched and until it returns, which is what SetCallListener
    // waits for.
    calls_.fetch_add(1, std::memory_order_acq_rel);
    if (const std::shared_ptr<const CallListener> listener = listener_.load()) (*listener)(opcode, index, opt);
    calls_.fetch_sub(1, std::memory_order_acq_rel);
    switch (opcode) {
        case audioMasterVersion: return kVstVersion;
        case audioMasterAutomate: ++automations_; return 1;
        // Hands out the live structure, so changes made through TimeInfo() or Process show up in
        // it.
        case audioMasterGetTime: return reinterpret_cast<VstIntPtr>(&time_);
        // The reply is an integer, so 44100.5 would be answered as 44100.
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
            // The width arrives in index and the height in value.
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
