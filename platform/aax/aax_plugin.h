/*
 * Gives instruments and editors their common half and leaves the specific work to virtual hooks.
 * StaticDescribe registers StaticRenderAudio as the render callback, which later finds each
 * instance in its render record and calls RenderAudio. Initialize stores the host's pointers and
 * then calls EffectInit, and Uninitialize clears them. A value set through the parameters object
 * goes out to the host's automation if it can, and comes back through
 * UpdateParameterNormalizedValue. The editor reaches the parameters object through the pointer
 * given to its own Initialize, and builds or removes its view as containers come and go.
 */
#pragma once
// Our AAX layer's plug-in base classes (see aax_types.h): the instrument's
// parameters object (parameter manager, chunk defaults, the instrument's
// description and render entry) and the editor base class.
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/aax_interfaces.h"
#include "platform/aax/aax_parameters.h"

// Owns an instance's parameters, in the order they were added.
class AAX_CParameterManager {
public:
    // Takes ownership; a parameter whose identifier is taken is refused.
    AAX_IParameter* AddParameter(std::unique_ptr<AAX_IParameter> parameter);
    AAX_IParameter* GetParameterByID(AAX_CParamID id) const;
    // The range test makes the cast valid: with three parameters 0 to 2 give a parameter, while -1
    // and 3 give null.
    AAX_IParameter* GetParameter(int32_t index) const {
        return index >= 0 && index < NumParameters() ? parameters_[static_cast<size_t>(index)].get() : nullptr;
    }
    int32_t NumParameters() const { return static_cast<int32_t>(parameters_.size()); }
    // Ends the life of every parameter, so pointers from AddParameter and ID strings from
    // GetParameterIDFromIndex must not be used afterwards.
    void RemoveAllParameters() { parameters_.clear(); }

private:
    std::vector<std::unique_ptr<AAX_IParameter>> parameters_;
};

// What an instrument describes of itself; the defaults are those of a
// stereo instrument without MIDI.
struct AAX_SInstrumentSetupInfo {
    // The name and mask that follow a flag are read only if the flag is set. Names are plain
    // pointers that this record does not own, so their text must outlive the StaticDescribe call.
    bool mNeedsGlobalMIDI = false;
    const char* mGlobalMIDINodeName = "GlobalMIDI";
    uint32_t mGlobalMIDIEventMask = 0xFFFF;
    bool mNeedsInputMIDI = false;
    const char* mInputMIDINodeName = "InputMIDI";
    uint32_t mInputMIDIChannelMask = 0xFFFF;
    bool mNeedsTransport = false;
    const char* mTransportMIDINodeName = "Transport";
    AAX_EStemFormat mInputStemFormat = AAX_eStemFormat_None;
    AAX_EStemFormat mOutputStemFormat = AAX_eStemFormat_Stereo;
    bool mUseHostGeneratedGUI = false;
    bool mCanBypass = true;
    // StaticDescribe passes these on as properties unchanged. AAX_FourCharCode builds such a
    // value: 'A', 'b', 'c', 'd' gives 0x41626364.
    AAX_CTypeID mManufacturerID = 0;
    AAX_CTypeID mProductID = 0;
    AAX_CTypeID mPluginID = 0;
};

class AAX_CInstrumentParameters : public AAX_IEffectParameters {
public:
    AAX_CInstrumentParameters();
    ~AAX_CInstrumentParameters() override;
    // A copy would not pass through the counting constructor, yet its destructor would still
    // subtract one from the object count.
    AAX_CInstrumentParameters(const AAX_CInstrumentParameters&) = delete;
    AAX_CInstrumentParameters& operator=(const AAX_CInstrumentParameters&) = delete;

    // Describes one variant of an instrument: its fields, properties and render callback.
    static AAX_Result StaticDescribe(AAX_CEffectDescriptor* descriptor, const AAX_SInstrumentSetupInfo& info);
    // The render callback: each instance's RenderAudio.
    static void StaticRenderAudio(AAX_SInstrumentRenderInfo* const instancesBegin[], const void* instancesEnd);

    // The instrument's own work.
    virtual AAX_Result EffectInit() { return AAX_SUCCESS; }
    // Called by StaticRenderAudio with a record that is not null. An exception ends there and
    // costs only this instance its block.
    virtual void RenderAudio(AAX_SInstrumentRenderInfo* info) = 0;

    // AAX_IEffectParameters
    AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) override;
    AAX_Result Uninitialize() override;
    AAX_Result GetNumberOfParameters(int32_t* count) const override;
    AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CParamID* id) const override;
    AAX_Result GetParameterName(AAX_CParamID id, char* name, int32_t capacity) const override;
    AAX_Result GetParameterValueString(AAX_CParamID id, char* text, int32_t capacity) const override;
    AAX_Result GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const override;
    AAX_Result GetParameterIsAutomatable(AAX_CParamID id, bool* automatable) const override;
    AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) override;
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value) override;
    AAX_Result TouchParameter(AAX_CParamID id) override;
    AAX_Result ReleaseParameter(AAX_CParamID id) override;
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) override;

    // Null before Initialize and again after Uninitialize.
    AAX_IController* Controller() const { return controller_; }

protected:
    // Protected so that the instrument can add its parameters; this base class adds none itself.
    AAX_CParameterManager mParameterManager;

private:
    // Both pointers are borrowed from the host and never deleted here.
    AAX_IController* controller_ = nullptr;
    AAX_IAutomationDelegate* automation_ = nullptr;
};

class AAX_CEffectGUI : public AAX_IEffectGUI {
public:
    AAX_CEffectGUI();
    ~AAX_CEffectGUI() override;
    AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
    AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

    AAX_Result Initialize(AAX_IEffectParameters* parameters) override;
    AAX_Result Uninitialize() override;
    AAX_Result SetViewContainer(AAX_IViewContainer* container) override;

protected:
    // Hooks with empty defaults. The first runs once parameters_ is set, the other two while
    // container_ is the container concerned.
    virtual void CreateViewContents() {}
    virtual void CreateViewContainer() {}
    virtual void DeleteViewContainer() {}

    AAX_IEffectParameters* GetEffectParameters() const { return parameters_; }
    AAX_IViewContainer* GetViewContainer() const { return container_; }
    // Without a container this gives the NULL type, and GetViewContainerPtr gives null, so a
    // derived editor can ask at any time.
    AAX_EViewContainer_Type GetViewContainerType() const {
        return container_ ? container_->GetType() : AAX_eViewContainer_Type_NULL;
    }
    void* GetViewContainerPtr() const { return container_ ? container_->GetPtr() : nullptr; }

private:
    // Borrowed as well: Uninitialize and SetViewContainer only reset these pointers.
    AAX_IEffectParameters* parameters_ = nullptr;
    AAX_IViewContainer* container_ = nullptr;
};

// Plug-in objects alive in this library (ACFCanUnloadNow).
void AAX_CountObject(int delta);
