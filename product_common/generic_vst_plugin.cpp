// Construction, teardown and the ordinary host calls of the plug-in object.
// The private host dialects are in generic_vst_plugin_extensions.cpp, the
// state blob in generic_vst_plugin_state.cpp.
#include "product_common/generic_vst_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "lua/boot.h"
#include "lua/lua_state.h"
#include "modular/dsp_interface.h"
#include "modular/fast_paths.h"
#include "product_common/host_library.h"
#include "product_common/parameter_controller.h"
#include "product_common/plugin_editor.h"
#include "product_common/synth_controller.h"
#include "product_custom/product_definitions.h"

using namespace vst2;

namespace {
constexpr const char* kStandaloneHostName = "QVN Universal Host";

constexpr const char* kWindowSizeChunk =
    "local appInfo = require 'app_info'; if callbacks and callbacks.getInitialWindowSize then return "
    "callbacks.getInitialWindowSize() else return appInfo.defaultViewWidth, appInfo.defaultViewHeight end";
constexpr const char* kScaleChunk =
    "if callbacks and callbacks.getScaleFactor then return callbacks.getScaleFactor() else return 1 end";

// Whether this thread has run a host's audio callback. Kept per thread, not
// per thread id: glibc gives an ended thread's id to the next thread made, so
// the id of a thread that opened the plug-in and ended may come back as the
// audio thread's. A plain thread-local flag: no lock, no wait.
thread_local bool tRanAudioCallback = false;

// The host's turns for a waiting display refresh: the calls that only a
// host's interface thread makes, those of the plug-in's window (open, close,
// its size, its idle, its keys) and the old idle. A host redraws inside the
// refresh, so it must never go out on an audio thread, and a thread is known
// as one only after its first block: any other call (effStartProcess,
// effSetProcessPrecision, effCanDo, effGetTailSize, getParameter, ...) may
// be a new audio thread's first. A host that makes none of these calls (no
// plug-in window open) hears the refresh from the controller thread within
// about WaitingRefresh::kOverdue; one whose window is open (it idles it
// every 20 ms or so) hears each on its interface thread within an idle.
bool IsInterfaceTurn(VstInt32 opcode) {
    switch (opcode) {
        case effEditGetRect:
        case effEditOpen:
        case effEditClose:
        case effEditIdle:
        case effEditKeyDown:
        case effEditKeyUp:
        case effIdle: return true;
        default: return false;
    }
}
}  // namespace

SynthFactory ProductSynthFactory() { return SynthFactory{&CreateSynth, &ReleaseSynth}; }

std::string MakeHostLuaPrelude(AudioEffectX& plugin) {
    std::string prelude;
    char product[kVstMaxProductStrLen + 1] = {};
    if (plugin.getHostProductString(product)) {
        product[kVstMaxProductStrLen] = 0;
        prelude += "plugInHostName='";
        for (const char* c = product; *c; ++c) {
            if (*c == '"' || *c == '\'' || *c == '\\') prelude += '\\';
            prelude += *c;
        }
        prelude += "'\n";
    }
    prelude += "plugInFormat='VST2'\n";
    return prelude;
}

GenericVSTPlugin::GenericVSTPlugin(audioMasterCallback audioMaster)
    : GenericVSTPlugin(audioMaster, ProductSynthFactory()) {}

GenericVSTPlugin::GenericVSTPlugin(audioMasterCallback audioMaster, SynthFactory factory)
    : AudioEffectX(audioMaster, 1, 0), storage_(this), factory_(factory) {
    char text[kVstMaxProductStrLen + 1] = {};
    if (getHostProductString(text)) {
        text[kVstMaxProductStrLen] = 0;
        hostProduct_ = text;
        if (hostProduct_ == kStandaloneHostName) StandaloneHostFlag = 1;
    }
    char vendor[kVstMaxVendorStrLen + 1] = {};
    if (getHostVendorString(vendor)) {
        vendor[kVstMaxVendorStrLen] = 0;
        hostVendor_ = vendor;
    }

    dsp_ = factory_.create ? factory_.create() : nullptr;
    const size_t exported = dsp_ ? dsp_->GetExportedParameterCount() : 0;
    setNumParams(static_cast<VstInt32>(exported));
    storage_.Resize(exported);

    setNumInputs(BusChannelTotal(InputBuses()));
    setNumOutputs(BusChannelTotal(OutputBuses()));
    inputChannels_ = std::min(BusChannelTotal(InputBuses()), int32_t{kMaxChannels});
    outputChannels_ = std::min(BusChannelTotal(OutputBuses()), int32_t{kMaxChannels});
    canProcessReplacing(true);
    isSynth(product::kIsSynth);
    setUniqueID(product::kUniqueId);
    programsAreChunks(true);

    prelude_ = std::string(product::kLuaDefines) + "\n" + MakeHostLuaPrelude(*this);

    synthEnd_ = new QvnSimpleGUICommunicationForSynth(channel_);
    synthParameters_ = new QvnMultiParameterController(&storage_, false);
    controller_ = new QvnSynthController(product::kSupportScriptPath, prelude_);

    if (lua_State* L = controller_->GetLuaState()) {
        ScopedMutexLock hold(controller_->ControllerMutex());
        if (dsp_) dsp_->SpecialRequest(kSpecialRegisterLua, L, nullptr);
        RegisterInLuaState(L);
    }
    controller_->Initialize(dsp_, synthParameters_, synthEnd_);

    int width = 200, height = 200;
    float scale = 1.0f;
    ReadEditorSize(width, height, scale);
    setEditor(new GenericVSTPluginEditor(this, width, height, scale));

    CopyBounded(programName_, "Default", kProgramNameLength);
}

void GenericVSTPlugin::ReadEditorSize(int& width, int& height, float& scale) {
    const LuaStateAndLock pair{controller_->GetLuaState(), controller_->ControllerMutex()};
    width = height = 200;
    scale = 1.0f;
    if (!pair.state) return;
    const LuaEvaluation size = EvaluateLuaChunk(pair, kWindowSizeChunk);
    auto dimension = [&](size_t i) {
        if (i >= size.values.size() || size.values[i].kind != LUA_TNUMBER) return 200;
        const double v = size.values[i].number;
        // Out-of-range sizes would not fit the editor's 16-bit rectangle.
        if (!(std::fabs(v) < 32768.0)) return 200;
        const int n = static_cast<int>(v);
        return n <= 0 ? 200 : n;
    };
    width = dimension(0);
    height = dimension(1);
    const LuaEvaluation factor = EvaluateLuaChunk(pair, kScaleChunk);
    if (!factor.values.empty() && factor.values[0].kind == LUA_TNUMBER) {
        const float s = static_cast<float>(factor.values[0].number);
        if (s > 0.0f && std::isfinite(s)) scale = s;
    }
}

GenericVSTPlugin::~GenericVSTPlugin() {
    if (nksEnabled_) nksTimer_.Stop();
    setEditor(nullptr);
    if (controller_) {
        controller_->InstanceWillClose();
        delete controller_;
        controller_ = nullptr;
    }
    if (factory_.release) factory_.release(dsp_);
    dsp_ = nullptr;
    delete synthParameters_;
    synthParameters_ = nullptr;
    delete synthEnd_;
    synthEnd_ = nullptr;
    std::free(chunk_);
    chunk_ = nullptr;
}

void GenericVSTPlugin::RegisterInLuaState(lua_State* L) {
    if (!L) return;
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
    RegisterHostLibrary(L);
}

GenericVSTPlugin* GenericVSTPlugin::FromLua(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegistryKey);
    void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<GenericVSTPlugin*>(p);
}

// ---- ordinary host calls ---------------------------------------------------------------

void GenericVSTPlugin::suspend() {
    if (controller_) controller_->Suspend();
}

void GenericVSTPlugin::resume() {
    AudioEffectX::resume();
    if (controller_) controller_->SamplingRateChanged(getSampleRate());
}

void GenericVSTPlugin::setSampleRate(float sampleRate) {
    if (!QvnSynthController::IsUsableSamplingRate(sampleRate)) {
        std::fprintf(stderr,
                     "ERROR GenericVSTPlugin::setSampleRate: %g Hz is not a usable sampling rate (%g..%g Hz); %g Hz "
                     "is kept\n",
                     static_cast<double>(sampleRate), static_cast<double>(QvnSynthController::kMinSamplingRate),
                     static_cast<double>(QvnSynthController::kMaxSamplingRate),
                     static_cast<double>(getSampleRate()));
        return;
    }
    AudioEffectX::setSampleRate(sampleRate);
}

namespace {
bool IsNotesOffController(const MidiEvent& e) {
    return (e.status & 0xF0) == 0xB0 && (e.data1 == 120 || e.data1 == 123);
}
}  // namespace

void GenericVSTPlugin::PrepareBlockMidi(VstInt32 frames) {
    const uint32_t last = static_cast<uint32_t>(frames - 1);
    for (uint64_t i = 0; i < midi_.Count(); ++i) {
        MidiEvent& e = midi_.Get(i);
        if (e.frame_offset > last) e.frame_offset = last;  // keeps the order: the list is sorted
        if (!IsNotesOffController(e)) continue;
        // A key struck at the very frame of a later notes-off is silenced by it.
        for (uint64_t j = i; j-- > 0;) {
            const MidiEvent& k = midi_.GetConst(j);
            if (k.frame_offset != e.frame_offset) break;
            if ((k.status & 0xF0) == 0x90 && (k.status & 0x0F) == (e.status & 0x0F)) {
                midi_.RemoveAt(j);
                --i;
            }
        }
    }
}

VstInt32 GenericVSTPlugin::FramesBeforeNotesOff(VstInt32 frames) const {
    for (uint64_t i = 0; i < midi_.Count(); ++i) {
        const MidiEvent& e = midi_.GetConst(i);
        if (e.frame_offset >= static_cast<uint32_t>(frames)) break;
        if (e.frame_offset > 0 && IsNotesOffController(e)) return static_cast<VstInt32>(e.frame_offset);
    }
    return 0;
}

// Only a block that renders frames makes its thread an audio thread: a host
// may flush parameters and events with a block of none from its interface
// thread, which stays its interface thread.
void GenericVSTPlugin::processDoubleReplacing(double**, double**, VstInt32 sampleFrames) {
    if (sampleFrames > 0) tRanAudioCallback = true;
}

void GenericVSTPlugin::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames > 0) tRanAudioCallback = true;
    const VstInt32 level = getCurrentProcessLevel();
    const bool realtime = level != kVstProcessLevelUser && level != kVstProcessLevelOffline;

    // Only the channels gathered below are read (the counts say how many):
    // left unset, the arrays cost nothing to clear every block.
    float* ins[kMaxChannels];
    float* outs[kMaxChannels];
    auto gather = [](float** from, int32_t total, float** to) {
        size_t count = 0;
        if (!from) return count;
        for (; count < static_cast<size_t>(total) && from[count]; ++count) to[count] = from[count];
        return count;
    };
    const size_t inCount = gather(inputs, inputChannels_, ins);
    const size_t outCount = gather(outputs, outputChannels_, outs);

    TransportInfo transport{0, 0.0, 120.0};
    TransportInfo* hostTransport = nullptr;
    float hostRate = 0.0f;
    if (const VstTimeInfo* time = getTimeInfo(kTimeInfoRequest)) {
        transport.tempo = static_cast<float>(time->tempo);
        transport.ppqPosition = time->ppqPos;
        transport.playing = (time->flags & kVstTransportPlaying) ? 1 : 0;
        hostRate = static_cast<float>(time->sampleRate);
        hostTransport = &transport;
    }

    if (sampleFrames <= 0 || !controller_) return;
    controller_->NoteHostBlock(static_cast<size_t>(sampleFrames));
    // Most blocks bring no MIDI: the list's walks are not called for them.
    if (midi_.Count() > 0) PrepareBlockMidi(sampleFrames);
    VstInt32 remaining = sampleFrames;
    int splits = 0;
    while (remaining > 0) {
        VstInt32 slice = remaining < kMaxSliceFrames ? remaining : kMaxSliceFrames;
        // All notes off and all sound off act at their own frame: the slice
        // ends there, so that the keys struck before them are already sounding
        // when the next slice starts with the controller.
        if (splits < kMaxControllerSplits && midi_.Count() > 0) {
            if (const VstInt32 before = FramesBeforeNotesOff(slice)) {
                slice = before;
                ++splits;
            }
        }
        controller_->Process(midi_, nullptr, ins, outs, static_cast<size_t>(slice), realtime, inCount, outCount,
                             hostTransport);
        if (midi_.Count() > 0) midi_.Advance(static_cast<uint32_t>(slice));
        for (size_t c = 0; c < inCount; ++c) ins[c] += slice;
        for (size_t c = 0; c < outCount; ++c) outs[c] += slice;
        remaining -= slice;
        // A host reporting no sampling rate leaves the position where it is
        // rather than making it infinite.
        if (hostTransport && remaining > 0 && hostRate > 0.0f)
            transport.ppqPosition += slice / 60.0 * transport.tempo / hostRate;
    }
}

VstInt32 GenericVSTPlugin::processEvents(VstEvents* events) {
    if (!events) return 1;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = events->events[i];
        if (!e || e->type != kVstMidiType) continue;
        const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
        const auto status = static_cast<uint8_t>(m->midiData[0]);
        const auto data1 = static_cast<uint8_t>(m->midiData[1]);
        const auto data2 = static_cast<uint8_t>(m->midiData[2]);
        // A channel message with a data byte of 0x80 or more is malformed: dropped.
        if (status < 0x80) continue;
        if (status < 0xF0) {
            const int kind = status & 0xF0;
            const bool oneByte = kind == 0xC0 || kind == 0xD0;
            if ((data1 & 0x80) || (!oneByte && (data2 & 0x80))) continue;
        }
        // Events belong to the next block and keep the host's offset, whatever
        // block size the host declared (the VST 3 and AAX wrappers declare
        // none): the block sent moves an offset beyond it to its last frame
        // (PrepareBlockMidi). A block holds the list's 1,024 events; the list
        // never grows on the audio thread, so those beyond are dropped.
        if (midi_.Count() >= midi_.Capacity()) continue;
        const VstInt32 delta = m->deltaFrames > 0 ? m->deltaFrames : 0;
        midi_.Add(static_cast<uint32_t>(delta), status, data1, data2, 0, 0.0f);
    }
    return 1;
}

VstIntPtr GenericVSTPlugin::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (IsInterfaceTurn(opcode)) SendWaitingRefresh();
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

void GenericVSTPlugin::SendWaitingRefresh() {
    if (storage_.RefreshWaiting() && !tRanAudioCallback) storage_.SendWaitingRefresh();
}

void GenericVSTPlugin::setParameter(VstInt32 index, float value) {
    if (index < 0 || index >= getNumParams() || static_cast<size_t>(index) >= storage_.ValueCount()) return;
    // Normalised values only: a value that is not a number is ignored.
    if (!std::isfinite(value)) return;
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    // Kept as the instrument will play it (a stepped parameter on its step),
    // so the host reads back the same value before saving and after restoring.
    const ParameterInfo* info = storage_.Info(static_cast<size_t>(index));
    storage_.SetValue(static_cast<size_t>(index), info ? info->Canonical(value) : value);
}

float GenericVSTPlugin::getParameter(VstInt32 index) {
    if (index < 0 || index >= getNumParams() || static_cast<size_t>(index) >= storage_.ValueCount()) return 0.0f;
    return storage_.GetValue(static_cast<size_t>(index));
}

void GenericVSTPlugin::setProgramName(char* name) {
    if (name) CopyBounded(programName_, name, kProgramNameLength);
}

void GenericVSTPlugin::getProgramName(char* name) {
    if (!name) return;
    CopyBounded(name, programName_, kProgramNameLength);
    name[kProgramNameLength] = 0;
}

bool GenericVSTPlugin::getProgramNameIndexed(VstInt32, VstInt32 index, char* text) {
    if (!text || index < 0 || index >= numPrograms_) return false;
    getProgramName(text);
    return true;
}

void GenericVSTPlugin::getParameterLabel(VstInt32, char*) {}

void GenericVSTPlugin::getParameterDisplay(VstInt32 index, char* text) {
    if (!text) return;
    if (index < 0 || index >= getNumParams()) {
        text[0] = 0;
        return;
    }
    const size_t i = static_cast<size_t>(index);
    DisplayAt(i, i < storage_.ValueCount() ? storage_.GetValue(i) : 0.0f, text);
}

void GenericVSTPlugin::DisplayAt(size_t i, float normalised, char* text) const {
    const ParameterInfo* info = storage_.Info(i);
    const float plain = info ? info->ToPlain(normalised) : 0.0f;
    storage_.FormatValue(i, plain, text, kVstMaxParamStrLen);
}

void GenericVSTPlugin::getParameterName(VstInt32 index, char* text) {
    if (!text) return;
    text[0] = 0;
    if (index < 0 || index >= getNumParams()) return;
    const ParameterInfo* info = storage_.Info(static_cast<size_t>(index));
    if (!info) info = storage_.Info(0);
    if (info) CopyBounded(text, info->name.c_str(), kVstMaxLabelLen);
}

bool GenericVSTPlugin::canParameterBeAutomated(VstInt32) { return true; }

bool GenericVSTPlugin::getParameterProperties(VstInt32, VstParameterProperties*) { return false; }

bool GenericVSTPlugin::PinProperties(const BusList& buses, VstInt32 count, VstInt32 index,
                                     VstPinProperties* properties) {
    if (!properties || index < 0 || index >= count) return false;
    if (index >= BusChannelTotal(buses)) return false;
    const BusInfo* bus = BusForChannel(buses, index);
    if (!bus) return false;
    std::snprintf(properties->label, sizeof properties->label, "%s", bus->name.c_str());
    properties->flags = bus->channels == 2 ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
    return true;
}

bool GenericVSTPlugin::getInputProperties(VstInt32 index, VstPinProperties* properties) {
    return PinProperties(InputBuses(), getAeffect()->numInputs, index, properties);
}

bool GenericVSTPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    return PinProperties(OutputBuses(), getAeffect()->numOutputs, index, properties);
}

bool GenericVSTPlugin::getEffectName(char* name) {
    CopyBounded(name, product::kProductName, kVstMaxEffectNameLen);
    return true;
}

bool GenericVSTPlugin::getVendorString(char* text) {
    CopyBounded(text, product::kVendorName, kVstMaxVendorStrLen);
    return true;
}

bool GenericVSTPlugin::getProductString(char* text) {
    CopyBounded(text, product::kProductName, kVstMaxProductStrLen);
    return true;
}

VstInt32 GenericVSTPlugin::getVendorVersion() { return product::kVendorVersion; }

// ---- entry point ------------------------------------------------------------------------

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    qvn::FastPathsFromEnvironment();
    // Nothing may unwind into the host: a construction that fails answers null.
    try {
        return (new GenericVSTPlugin(audioMaster))->getAeffect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR VSTPluginMain: the plug-in could not be created: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ERROR VSTPluginMain: the plug-in could not be created\n");
    }
    return nullptr;
}
