#pragma once
// VSTAAXWrapper: the AAX plug-in. Each instance owns one engine instance (the
// AEffect of the shared engine library, made through the wrapper's
// SharedEngineLoader with aaxWrapperAudioMaster) and turns AAX calls into the
// engine's VST 2.4 calls:
//   EffectInit               -> bypass + one parameter per engine parameter, engine resumed
//   GetChunk / SetChunk      -> the engine's chunk inside a chunk record 'VST '
//   RenderAudio              -> MIDI packets as VstMidiEvents, the transport as VstTimeInfo,
//                               processReplacing on the host's channels (mono: folded)
//   VSTAAXWrapperGUI         -> the engine's own editor inside the host's view
// The engine talks back through aaxWrapperAudioMaster, which finds the
// wrapper through the engine's resvd1.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/aax/aax_plugin.h"
#include "platform/vst2/aeffect.h"

namespace qvn {

class VSTAAXWrapperGUI;

inline constexpr const char* kAaxProductName = "Velmora XJ-3";
inline constexpr const char* kAaxSharedEngineFileName = "Velmora XJ-3 Shared.bin";
inline constexpr const char* kAaxEffectIdentifierPrefix = "com.quorvane.";
inline constexpr AAX_CTypeID kAaxManufacturerID = AAX_FourCharCode('Q', 'V', 'N', ' ');
inline constexpr AAX_CTypeID kAaxStereoPluginID = AAX_FourCharCode('Q', 'V', 'N', 'N');
inline constexpr AAX_CTypeID kAaxMonoPluginID = AAX_FourCharCode('Q', 'V', 'N', 'T');
inline constexpr AAX_CTypeID kAaxChunkID = AAX_FourCharCode('V', 'S', 'T', ' ');
inline constexpr const char* kAaxBypassID = "MasterBypassID";

// The engine instance's audioMaster callback.
vst2::VstIntPtr aaxWrapperAudioMaster(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                      vst2::VstIntPtr value, void* ptr, float opt);

class VSTAAXWrapper final : public AAX_CInstrumentParameters {
public:
    static constexpr int kMaxEvents = 10000;
    static constexpr int kMonoFoldFrames = 4096;
    // The chunk room GetChunkSize adds to twice the engine chunk.
    static constexpr uint32_t kChunkSlack = 0x20000;

    VSTAAXWrapper();
    ~VSTAAXWrapper() override;

    AAX_Result EffectInit() override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) override;
    void RenderAudio(AAX_SInstrumentRenderInfo* info) override;

    // ---- for the audioMaster callback and the editor ---------------------------------------------
    vst2::AEffect* Engine() const { return engine_; }
    vst2::VstTimeInfo* TimeInfo() { return &timeInfo_; }
    VSTAAXWrapperGUI* GUI() const { return gui_; }
    void SetGUI(VSTAAXWrapperGUI* gui) { gui_ = gui; }
    // The AAX identifier of engine parameter index, or null outside them.
    const char* ParameterIdentifier(vst2::VstInt32 index) const;

private:
    struct EventBlock {
        vst2::VstInt32 numEvents;
        vst2::VstIntPtr reserved;
        vst2::VstEvent* events[kMaxEvents];
    };

    void MakeParameters();
    // The packets of [start, end) as the event block, times made relative to start.
    void FillEvents(const AAX_CMidiStream* midi, uint32_t start, uint32_t end);
    void UpdateTime(AAX_ITransport* transport);
    int32_t StemChannels(bool output) const;

    vst2::AEffect* engine_ = nullptr;
    bool isSynth_ = false;
    bool hasEditor_ = false;
    bool resumed_ = false;
    EventBlock* eventBlock_ = nullptr;
    std::vector<vst2::VstMidiEvent> midiEvents_;
    AAX_CParameter<bool>* bypass_ = nullptr;
    std::vector<AAX_IParameter*> parameters_;
    std::vector<std::string> identifiers_;
    std::vector<std::string> names_;
    vst2::VstTimeInfo timeInfo_{};
    double sampleRate_ = 44100.0;
    int32_t chunkSize_ = 0;
    std::vector<float> monoFold_;
    std::vector<float> silentInput_;  // an effect's input when the host gives none
    VSTAAXWrapperGUI* gui_ = nullptr;
};

// One engine parameter: the host's value also goes to the engine.
class QVN_AAX_CParameter final : public AAX_CParameter<float> {
public:
    QVN_AAX_CParameter(VSTAAXWrapper* wrapper, int32_t index, std::string identifier, std::string name,
                       float defaultValue);
    void UpdateNormalizedValue(double value) override;

private:
    VSTAAXWrapper* wrapper_;
    int32_t index_;
};

class VSTAAXWrapperGUI final : public AAX_CEffectGUI {
public:
    ~VSTAAXWrapperGUI() override;
    AAX_Result GetViewSize(AAX_Point* size) const override;
    // Resizes the host's view container; false without one.
    bool ResizeView(float width, float height);

protected:
    void CreateViewContents() override {}
    void CreateViewContainer() override;
    void DeleteViewContainer() override;

private:
    // The instance's parameters object, when it is one of ours.
    VSTAAXWrapper* Wrapper() const { return dynamic_cast<VSTAAXWrapper*>(GetEffectParameters()); }
};

}  // namespace qvn
