#pragma once
// Our AAX layer's interfaces between a host and a plug-in (see aax_types.h):
// what the host offers an instance (controller, automation, transport, MIDI
// nodes, view container), what an instance offers the host (its parameters
// and chunks, its editor), the render call, the description the plug-in
// registers and the library's component-framework entry points.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/aax_types.h"

// ---- the host's side ---------------------------------------------------------------------------
class AAX_IController {
public:
    virtual ~AAX_IController() = default;
    virtual AAX_Result GetSampleRate(AAX_CSampleRate* rate) const = 0;
    virtual AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const = 0;
    virtual AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const = 0;
    virtual AAX_Result SetSignalLatency(int32_t samples) = 0;
};

// Where a parameter change made by the plug-in goes: the host records it
// and applies it back through UpdateParameterNormalizedValue.
class AAX_IAutomationDelegate {
public:
    virtual ~AAX_IAutomationDelegate() = default;
    virtual AAX_Result PostSetValueRequest(AAX_CParamID id, double normalizedValue) = 0;
    virtual AAX_Result PostTouchRequest(AAX_CParamID id) = 0;
    virtual AAX_Result PostReleaseRequest(AAX_CParamID id) = 0;
};

class AAX_ITransport {
public:
    virtual ~AAX_ITransport() = default;
    virtual AAX_Result GetCurrentTempo(double* beatsPerMinute) const = 0;
    virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
};

class AAX_IMIDINode {
public:
    virtual ~AAX_IMIDINode() = default;
    virtual AAX_CMidiStream* GetNodeBuffer() = 0;
    virtual AAX_ITransport* GetTransport() = 0;
};

class AAX_IViewContainer {
public:
    virtual ~AAX_IViewContainer() = default;
    virtual AAX_EViewContainer_Type GetType() = 0;
    virtual void* GetPtr() = 0;
    virtual AAX_Result SetViewSize(AAX_Point& size) = 0;
};

// ---- the plug-in's side -----------------------------------------------------------------------------
class AAX_IEffectParameters {
public:
    virtual ~AAX_IEffectParameters() = default;
    virtual AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) = 0;
    virtual AAX_Result Uninitialize() = 0;

    virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0;
    // The identifier stays valid while the instance lives.
    virtual AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CParamID* id) const = 0;
    virtual AAX_Result GetParameterName(AAX_CParamID id, char* name, int32_t capacity) const = 0;
    virtual AAX_Result GetParameterValueString(AAX_CParamID id, char* text, int32_t capacity) const = 0;
    virtual AAX_Result GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const = 0;
    virtual AAX_Result GetParameterIsAutomatable(AAX_CParamID id, bool* automatable) const = 0;
    virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const = 0;
    virtual AAX_Result GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) const = 0;
    // A change asked for by the plug-in or an editor: goes through the host's automation.
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    // The host applies a value.
    virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    virtual AAX_Result TouchParameter(AAX_CParamID id) = 0;
    virtual AAX_Result ReleaseParameter(AAX_CParamID id) = 0;

    virtual AAX_Result GetNumberOfChunks(int32_t* count) const = 0;
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const = 0;
    // The room the host allocates for GetChunk, header included.
    virtual AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) = 0;
    virtual AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) = 0;
    // chunkBytes: how many bytes the host holds at chunk, header included.
    virtual AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) = 0;
};

class AAX_IEffectGUI {
public:
    virtual ~AAX_IEffectGUI() = default;
    virtual AAX_Result Initialize(AAX_IEffectParameters* parameters) = 0;
    virtual AAX_Result Uninitialize() = 0;
    // A container opens the editor in it; null closes it.
    virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
};

// ---- rendering ---------------------------------------------------------------------------------------
// One instance's fields for one block of an instrument. The host fills
// mPrivateData with the instance's parameters object.
struct AAX_SInstrumentRenderInfo {
    AAX_IMIDINode* mInputNode;
    AAX_IMIDINode* mGlobalNode;
    AAX_IMIDINode* mTransportNode;
    float** mAudioInputs;
    float** mAudioOutputs;
    int32_t* mNumSamples;
    AAX_CTimestamp* mClock;
    AAX_IEffectParameters* mPrivateData;
};
using AAX_CInstrumentRenderCallback = void (*)(AAX_SInstrumentRenderInfo* const instancesBegin[],
                                               const void* instancesEnd);

using AAX_CreateEffectParametersProc = AAX_IEffectParameters* (*)();
using AAX_CreateEffectGUIProc = AAX_IEffectGUI* (*)();

// ---- the description --------------------------------------------------------------------------------------
// Plain records the description builder fills and the host reads back.
class AAX_CPropertyMap {
public:
    AAX_Result AddProperty(AAX_EProperty property, AAX_CPropertyValue value) {
        values_[property] = value;
        return AAX_SUCCESS;
    }
    bool GetProperty(AAX_EProperty property, AAX_CPropertyValue* value) const {
        auto it = values_.find(property);
        if (it == values_.end()) return false;
        if (value) *value = it->second;
        return true;
    }

private:
    std::map<AAX_EProperty, AAX_CPropertyValue> values_;
};

struct AAX_SMIDINodeDescription {
    AAX_EMIDINodeType type;
    std::string name;
    uint32_t channelMask;
};

// One variant of an effect: its fields and its render callback.
class AAX_CComponentDescriptor {
public:
    AAX_Result AddMIDINode(AAX_EMIDINodeType type, const char* name, uint32_t channelMask) {
        midiNodes.push_back({type, name ? name : "", channelMask});
        return AAX_SUCCESS;
    }
    AAX_Result AddProcessProc(AAX_CInstrumentRenderCallback callback, const AAX_CPropertyMap& properties) {
        if (!callback) return AAX_ERROR_NULL_OBJECT;
        render = callback;
        this->properties = properties;
        return AAX_SUCCESS;
    }

    std::vector<AAX_SMIDINodeDescription> midiNodes;
    int32_t audioInputs = 0, audioOutputs = 0;  // channel counts
    AAX_CInstrumentRenderCallback render = nullptr;
    AAX_CPropertyMap properties;
};

class AAX_CEffectDescriptor {
public:
    AAX_CComponentDescriptor* NewComponentDescriptor() {
        pending_.push_back(std::make_unique<AAX_CComponentDescriptor>());
        return pending_.back().get();
    }
    AAX_Result AddComponent(AAX_CComponentDescriptor* component);
    AAX_Result AddName(const char* name) {
        if (!name) return AAX_ERROR_NULL_OBJECT;
        names.emplace_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result AddCategory(uint32_t category) {
        categories |= category;
        return AAX_SUCCESS;
    }
    AAX_Result AddProcPtr(void* proc, AAX_CProcPtrID id) {
        if (!proc) return AAX_ERROR_NULL_OBJECT;
        procPtrs[id] = proc;
        return AAX_SUCCESS;
    }
    void* ProcPtr(AAX_CProcPtrID id) const {
        auto it = procPtrs.find(id);
        return it == procPtrs.end() ? nullptr : it->second;
    }

    std::vector<std::string> names;
    uint32_t categories = 0;
    std::vector<std::unique_ptr<AAX_CComponentDescriptor>> components;
    std::map<AAX_CProcPtrID, void*> procPtrs;

private:
    std::vector<std::unique_ptr<AAX_CComponentDescriptor>> pending_;
};

// ---- component framework ---------------------------------------------------------------------------------
class IACFUnknown {
public:
    virtual acfUInt32 AddRef() = 0;
    virtual acfUInt32 Release() = 0;

protected:
    virtual ~IACFUnknown() = default;
};

class AAX_CCollection;

// What ACFRegisterPlugin hands the host: the plug-in's description.
class IACFPluginDefinition : public IACFUnknown {
public:
    virtual const AAX_CCollection* GetCollection() const = 0;
};

class IACFComponentDefinition : public IACFUnknown {};

// Everything a library describes: its effects and its package.
class AAX_CCollection final : public IACFPluginDefinition {
public:
    struct Effect {
        std::string identifier;
        AAX_CEffectDescriptor* descriptor;
    };

    AAX_CEffectDescriptor* NewDescriptor() {
        descriptors_.push_back(std::make_unique<AAX_CEffectDescriptor>());
        return descriptors_.back().get();
    }
    AAX_Result AddEffect(const char* effectID, AAX_CEffectDescriptor* descriptor);
    AAX_Result SetManufacturerName(const char* name) {
        manufacturerName = name ? name : "";
        return AAX_SUCCESS;
    }
    AAX_Result AddPackageName(const char* name) {
        if (!name) return AAX_ERROR_NULL_OBJECT;
        packageNames.emplace_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result SetPackageVersion(uint32_t version) {
        packageVersion = version;
        return AAX_SUCCESS;
    }

    acfUInt32 AddRef() override { return ++refs_; }
    acfUInt32 Release() override;
    const AAX_CCollection* GetCollection() const override { return this; }

    std::vector<Effect> effects;
    std::string manufacturerName;
    std::vector<std::string> packageNames;
    uint32_t packageVersion = 0;

private:
    std::vector<std::unique_ptr<AAX_CEffectDescriptor>> descriptors_;
    acfUInt32 refs_ = 1;
};

// The plug-in's description function, called by ACFRegisterPlugin.
AAX_Result GetEffectDescriptions(AAX_CCollection* collection);

// The library's exported entry points.
extern "C" {
acfResult ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** definition);
acfResult ACFRegisterComponent(IACFUnknown* host, acfUInt32 index, IACFComponentDefinition** definition);
acfResult ACFGetClassFactory(IACFUnknown* host, const acfCLSID* clsid, const acfIID* iid, void** factory);
acfResult ACFCanUnloadNow(IACFUnknown* host);
acfResult ACFStartup(IACFUnknown* host);
acfResult ACFShutdown(IACFUnknown* host);
acfResult ACFGetSDKVersion(acfUInt64* version);
}
