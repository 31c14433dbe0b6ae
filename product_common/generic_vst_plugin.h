#pragma once
// GenericVSTPlugin: the VST 2.4 plug-in object, the instrument's front door.
// It asks the host who it is, builds the product's synth, creates the synth
// controller with its Lua state, keeps the host's parameter values, cuts host
// blocks into slices of at most 512 frames for the controller, carries the
// state blob and speaks the private host dialects (capabilities, bus and
// short-name queries, NKS). Its editor is GenericVSTPluginEditor.
#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <string>

#include "modular/chunk.h"
#include "modular/midi_event.h"
#include "platform/vst2/audio_effect.h"
#include "product_common/bus_info.h"
#include "product_common/gui_message_channel.h"
#include "product_common/multi_parameter_storage.h"
#include "product_common/nks.h"

class QvnDSPInterface;
class QvnMultiParameterController;
class QvnSynthController;

// How a plug-in object gets its synth. The product's factory unless a test
// or a format wrapper hands another.
struct SynthFactory {
    QvnDSPInterface* (*create)();
    void (*release)(QvnDSPInterface*);
};
SynthFactory ProductSynthFactory();

// The Lua lines telling the controller and editor scripts which host runs
// them: plugInHostName (only when the host names itself, quotes and
// backslashes escaped) and plugInFormat.
std::string MakeHostLuaPrelude(vst2::AudioEffectX& plugin);

class GenericVSTPlugin : public vst2::AudioEffectX {
public:
    // The host slice is fixed at 512 frames: one engine chunk.
    static constexpr vst2::VstInt32 kMaxSliceFrames = 512;
    static_assert(kMaxSliceFrames == kChunkFrames, "a host slice is one engine chunk");
    static constexpr int kMaxChannels = 16;
    static constexpr vst2::VstInt32 kTimeInfoRequest = 0x602;  // tempo, PPQ position, playing
    static constexpr size_t kProgramNameLength = 24;
    // A state blob larger than this is refused rather than copied and parsed.
    static constexpr vst2::VstInt32 kMaxStateBytes = 64 * 1024 * 1024;
    // At most this many extra slice ends per host block, where all-notes-off
    // or all-sound-off controllers fall inside a slice.
    static constexpr int kMaxControllerSplits = 16;

    explicit GenericVSTPlugin(vst2::audioMasterCallback audioMaster);
    GenericVSTPlugin(vst2::audioMasterCallback audioMaster, SynthFactory factory);
    ~GenericVSTPlugin() override;

    // ---- host calls -------------------------------------------------------------------
    // Every dispatcher call passes here first: one the host makes on a
    // thread that is not its audio thread sends the display refresh that
    // waits for a host call.
    vst2::VstIntPtr dispatcher(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                               float opt) override;
    void open() override;
    void suspend() override;
    void resume() override;
    // A rate that is not finite or outside the controller's range is ignored
    // with a message: the previous rate is kept.
    void setSampleRate(float sampleRate) override;
    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    // Never asked for (no double precision is offered), but a host calling it
    // calls it on its audio thread: the thread is remembered as one.
    void processDoubleReplacing(double** inputs, double** outputs, vst2::VstInt32 sampleFrames) override;
    void setParameter(vst2::VstInt32 index, float value) override;
    float getParameter(vst2::VstInt32 index) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    // The one program's name, as getProgramName gives it (any category):
    // hosts list programs by this call and, without an answer, switch to
    // each program in turn to read its name.
    bool getProgramNameIndexed(vst2::VstInt32 category, vst2::VstInt32 index, char* text) override;
    void getParameterLabel(vst2::VstInt32 index, char* label) override;
    void getParameterDisplay(vst2::VstInt32 index, char* text) override;
    void getParameterName(vst2::VstInt32 index, char* text) override;
    vst2::VstInt32 getChunk(void** data, bool isPreset = false) override;
    vst2::VstInt32 setChunk(void* data, vst2::VstInt32 byteSize, bool isPreset = false) override;
    bool canParameterBeAutomated(vst2::VstInt32 index) override;
    bool getParameterProperties(vst2::VstInt32 index, vst2::VstParameterProperties* properties) override;
    bool getInputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties) override;
    bool getOutputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties) override;
    vst2::VstInt32 getNumMidiInputChannels() override { return 1; }
    vst2::VstInt32 processEvents(vst2::VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst2::VstInt32 getVendorVersion() override;
    vst2::VstIntPtr vendorSpecific(vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt) override;
    vst2::VstInt32 canDo(char* text) override;

    // ---- the host library and the editor ---------------------------------------------
    // Sends one NKS payload to the host (vendor-specific, option 0).
    void SendNKS(vst2::VstInt32 index, void* payload, vst2::VstIntPtr size);
    bool NKSEnabled() const { return nksEnabled_; }
    NKSTimer& NKS() { return nksTimer_; }
    // Asks the host for a new editor size; see the host library's resizeWindow.
    bool ResizeWindow(int width, int height);

    QvnSynthController* Controller() const { return controller_; }
    QvnDSPInterface* DSP() const { return dsp_; }
    MultiParameterStorageVST& Storage() { return storage_; }
    GUIMessageChannel& Channel() { return channel_; }
    MidiEventList& HostMidi() { return midi_; }
    const std::string& FormatName() const { return formatName_; }
    const std::string& HostVendor() const { return hostVendor_; }
    const std::string& HostProduct() const { return hostProduct_; }
    const std::string& Prelude() const { return prelude_; }

    // The plug-in object a script runs for (registry key "HostInstance").
    static constexpr const char* kRegistryKey = "HostInstance";
    static GenericVSTPlugin* FromLua(lua_State* L);
    // Publishes this object under kRegistryKey and registers the `host`
    // library in L. The caller holds the controller's lock.
    void RegisterInLuaState(lua_State* L);

private:
    // Sends a waiting display refresh from one of the host's interface calls
    // (its turns: the editor's calls and effIdle), unless the calling thread
    // has ever run the audio callback (processReplacing or its double form,
    // effProcessEvents): a host redraws inside the refresh, which must not
    // happen on its audio thread. One that waits too long for a turn goes
    // from the controller thread (MultiParameterStorage::SendOverdueRefresh).
    void SendWaitingRefresh();
    void ReadEditorSize(int& width, int& height, float& scale);
    bool PinProperties(const BusList& buses, vst2::VstInt32 count, vst2::VstInt32 index,
                       vst2::VstPinProperties* properties);
    vst2::VstIntPtr BusQuery(vst2::VstIntPtr value, void* ptr, float opt);
    // The display text of parameter i (an index in range) at a normalised
    // value, as effGetParamDisplay writes it: the parameter is not touched.
    void DisplayAt(size_t i, float normalised, char* text) const;
    // The private queries of a parameter's text at a value and of the value
    // of a typed text (product_common/vendor_queries.h). The text is read
    // by the controller scripts' callbacks.valueForText, as the editor's
    // value field reads it, under the controller's lock (never taken by a
    // realtime block); where they give no answer, the display is searched.
    vst2::VstIntPtr TextAtValue(vst2::VstIntPtr index, float normalised, void* ptr) const;
    vst2::VstIntPtr ValueOfText(vst2::VstIntPtr index, void* ptr);
    // Audio thread: brings the host MIDI in line with a block of `frames`
    // (events beyond it move to its last frame) and drops note-ons that share
    // the offset of a later all-notes-off or all-sound-off on their channel.
    void PrepareBlockMidi(vst2::VstInt32 frames);
    // The frames up to the next all-notes-off or all-sound-off inside the
    // first `frames` (0 when none lies after the start).
    vst2::VstInt32 FramesBeforeNotesOff(vst2::VstInt32 frames) const;

    std::string formatName_;
    void* chunk_ = nullptr;
    MultiParameterStorageVST storage_;
    QvnMultiParameterController* synthParameters_ = nullptr;
    char programName_[kProgramNameLength + 1] = {};
    GUIMessageChannel channel_;
    QvnSynthController* controller_ = nullptr;
    QvnSimpleGUICommunicationForSynth* synthEnd_ = nullptr;
    QvnDSPInterface* dsp_ = nullptr;
    SynthFactory factory_;
    MidiEventList midi_{1024};
    // The product's bus lists never change: their channel totals (at most
    // kMaxChannels) are counted once, not per block.
    int32_t inputChannels_ = 0;
    int32_t outputChannels_ = 0;
    bool nksEnabled_ = false;
    NKSTimer nksTimer_;
    std::string hostVendor_ = "Unknown";
    std::string hostProduct_ = "Unknown";
    std::string prelude_;
};

// The exported entry point: one new plug-in object per call.
extern "C" __attribute__((visibility("default"))) vst2::AEffect* VSTPluginMain(vst2::audioMasterCallback audioMaster);
