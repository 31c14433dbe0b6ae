// Our AAX layer's plug-in side: the description records' bookkeeping, the
// parameter manager, the instrument base class and the editor base class.
#include "platform/aax/aax_plugin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/interface_guard.h"
#include "platform/normalized_value.h"

using qvn::Guarded;

// ---- description records ------------------------------------------------------------------

AAX_Result AAX_CEffectDescriptor::AddComponent(AAX_CComponentDescriptor* component) {
    // Looks the component up by address among those still pending. One that was already added, or
    // that belongs to another descriptor, is not found and gives the error.
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.get() == component; });
    if (it == pending_.end()) return AAX_ERROR_NULL_OBJECT;
    // Ownership moves from pending_ to components, while the component itself stays at its
    // address. The move has to come before the erase, which destroys the entry and invalidates the
    // iterator.
    components.push_back(std::move(*it));
    pending_.erase(it);
    return AAX_SUCCESS;
}

AAX_Result AAX_CCollection::AddEffect(const char* effectID, AAX_CEffectDescriptor* descriptor) {
    if (!effectID || !descriptor) return AAX_ERROR_NULL_OBJECT;
    effects.push_back({effectID, descriptor});
    return AAX_SUCCESS;
}

acfUInt32 AAX_CCollection::Release() {
    // Drops one reference: from 2 it returns 1 and the object lives on, from 1 it deletes the
    // object. The collection must therefore have been created with new, and 0 is returned as a
    // constant because refs_ is gone after the delete.
    if (--refs_ > 0) return refs_;
    delete this;
    return 0;
}

// ---- parameters -------------------------------------------------------------------------------

AAX_IParameter* AAX_CParameterManager::AddParameter(std::unique_ptr<AAX_IParameter> parameter) {
    // The null test must come first, since the second test reads the identifier. On refusal the
    // parameter passed in is destroyed with the argument, so the caller keeps no usable pointer to
    // it.
    if (!parameter || GetParameterByID(parameter->Identifier().c_str())) return nullptr;
    parameters_.push_back(std::move(parameter));
    // This pointer stays valid when later additions make the vector grow: only the unique_ptrs
    // move, not the parameters they own.
    return parameters_.back().get();
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID id) const {
    // Comparing a std::string with a null char pointer is undefined, so null ends here. Callers
    // rely on this and pass the host's ID on untested; a null ID reaches the host as
    // AAX_ERROR_INVALID_PARAMETER_ID.
    if (!id) return nullptr;
    // A linear search that compares the text, not the pointer, so the host may pass its own copy
    // of an ID. AddParameter keeps identifiers unique, so the first match is the only one.
    for (const auto& p : parameters_)
        if (p->Identifier() == id) return p.get();
    return nullptr;
}

// ---- the instrument -------------------------------------------------------------------------------

AAX_CInstrumentParameters::AAX_CInstrumentParameters() { AAX_CountObject(1); }
AAX_CInstrumentParameters::~AAX_CInstrumentParameters() { AAX_CountObject(-1); }

AAX_Result AAX_CInstrumentParameters::StaticDescribe(AAX_CEffectDescriptor* descriptor,
                                                     const AAX_SInstrumentSetupInfo& info) {
    if (!descriptor) return AAX_ERROR_NULL_OBJECT;
    // The new component is still pending in the descriptor; it counts as part of the description
    // only after AddComponent at the end. An early return on a failed AddProcessProc thus leaves
    // it out of the components list.
    AAX_CComponentDescriptor* component = descriptor->NewComponentDescriptor();
    if (info.mNeedsGlobalMIDI)
        component->AddMIDINode(AAX_eMIDINodeType_Global, info.mGlobalMIDINodeName, info.mGlobalMIDIEventMask);
    if (info.mNeedsInputMIDI)
        component->AddMIDINode(AAX_eMIDINodeType_LocalInput, info.mInputMIDINodeName, info.mInputMIDIChannelMask);
    if (info.mNeedsTransport) component->AddMIDINode(AAX_eMIDINodeType_Transport, info.mTransportMIDINodeName, 0);
    // The channel count sits in the low bits of the format: stereo is (1 << 16) | 2 and gives 2,
    // None gives 0.
    component->audioInputs = AAX_STEM_FORMAT_CHANNEL_COUNT(info.mInputStemFormat);
    component->audioOutputs = AAX_STEM_FORMAT_CHANNEL_COUNT(info.mOutputStemFormat);

    AAX_CPropertyMap properties;
    properties.AddProperty(AAX_eProperty_ManufacturerID, info.mManufacturerID);
    properties.AddProperty(AAX_eProperty_ProductID, info.mProductID);
    properties.AddProperty(AAX_eProperty_PlugInID_Native, info.mPluginID);
    properties.AddProperty(AAX_eProperty_InputStemFormat, info.mInputStemFormat);
    properties.AddProperty(AAX_eProperty_OutputStemFormat, info.mOutputStemFormat);
    // No inversion here: in this layer 1 means that the host draws the editor, which is just what
    // mUseHostGeneratedGUI asks for.
    properties.AddProperty(AAX_eProperty_UsesClientGUI, info.mUseHostGeneratedGUI ? 1 : 0);
    properties.AddProperty(AAX_eProperty_CanBypass, info.mCanBypass ? 1 : 0);
    // The callback is a static function and carries no instance; the instances come with each
    // call, in the mPrivateData of the render records.
    const AAX_Result result = component->AddProcessProc(&AAX_CInstrumentParameters::StaticRenderAudio, properties);
    return result != AAX_SUCCESS ? result : descriptor->AddComponent(component);
}

void AAX_CInstrumentParameters::StaticRenderAudio(AAX_SInstrumentRenderInfo* const instancesBegin[],
                                                  const void* instancesEnd) {
    // The range is half open: for three instances instancesEnd is the address just past the third
    // pointer. A null list ends the loop before anything is read, and an empty one has begin equal
    // to end.
    for (AAX_SInstrumentRenderInfo* const* walk = instancesBegin; walk && walk != instancesEnd; ++walk) {
        AAX_SInstrumentRenderInfo* info = *walk;
        // Every instance of a variant described by StaticDescribe is one of
        // ours. One that throws does not keep the others from their block.
        if (info && info->mPrivateData)
            Guarded("AAX_CInstrumentParameters::RenderAudio",
                    [&] { static_cast<AAX_CInstrumentParameters*>(info->mPrivateData)->RenderAudio(info); });
    }
}

AAX_Result AAX_CInstrumentParameters::Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) {
    // Guarded keeps exceptions from crossing into the host; the code given beside the name is the
    // result in that case.
    return Guarded<AAX_Result>(
        "AAX_CInstrumentParameters::Initialize", AAX_ERROR_UNKNOWN_EXCEPTION, [&]() -> AAX_Result {
            if (!controller) return AAX_ERROR_NULL_OBJECT;
            // Both pointers are stored before EffectInit so that an override can already use
            // Controller(). The controller is required, whereas automation may be null, and every
            // use of it is tested.
            controller_ = controller;
            automation_ = automation;
            return EffectInit();
        });
}

AAX_Result AAX_CInstrumentParameters::Uninitialize() {
    // The parameters and their values stay. With automation_ cleared, SetParameterNormalizedValue
    // writes straight to the parameter again.
    automation_ = nullptr;
    controller_ = nullptr;
    return AAX_SUCCESS;
}

AAX_Result AAX_CInstrumentParameters::GetNumberOfParameters(int32_t* count) const {
    if (!count) return AAX_ERROR_NULL_OBJECT;
    *count = mParameterManager.NumParameters();
    return AAX_SUCCESS;
}

AAX_Result AAX_CInstrumentParameters::GetParameterIDFromIndex(int32_t index, AAX_CParamID* id) const {
    const AAX_IParameter* p = mParameterManager.GetParameter(index);
    // With a null id and a bad index together, the null pointer is what gets reported.
    // ReadParameter below tests in the opposite order.
    if (!id) return AAX_ERROR_NULL_OBJECT;
    if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
    *id = p->Identifier().c_str();
    return AAX_SUCCESS;
}

namespace {

// Reads one property of the parameter named id into *out.
template <class Out, class Read>
AAX_Result ReadParameter(const AAX_CParameterManager& manager, AAX_CParamID id, Out* out, Read read) {
    // The lookup also handles a null id. On either error *out is left as it was, so a caller must
    // test the result before using it.
    const AAX_IParameter* p = manager.GetParameterByID(id);
    if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
    if (!out) return AAX_ERROR_NULL_OBJECT;
    *out = read(*p);
    return AAX_SUCCESS;
}

// Writes one text of the parameter named id into text.
template <class Write>
AAX_Result ParameterText(const AAX_CParameterManager& manager, AAX_CParamID id, char* text, int32_t capacity,
                         Write write) {
    const AAX_IParameter* p = manager.GetParameterByID(id);
    if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
    // A capacity of zero or less gets the same code as a null buffer. Past this line the capacity
    // is positive, which makes the cast to size_t in GetParameterName valid.
    if (!text || capacity <= 0) return AAX_ERROR_NULL_OBJECT;
    write(*p);
    return AAX_SUCCESS;
}

}  // namespace

AAX_Result AAX_CInstrumentParameters::GetParameterName(AAX_CParamID id, char* name, int32_t capacity) const {
    return ParameterText(mParameterManager, id, name, capacity, [&](const AAX_IParameter& p) {
        std::snprintf(name, static_cast<size_t>(capacity), "%s", p.Name().c_str());
    });
}

AAX_Result AAX_CInstrumentParameters::GetParameterValueString(AAX_CParamID id, char* text, int32_t capacity) const {
    // Guarded, unlike the plain copy in GetParameterName, because the text comes from virtual
    // calls into the parameter and its delegates, which may throw.
    return Guarded<AAX_Result>("AAX_CInstrumentParameters::GetParameterValueString", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        return ParameterText(mParameterManager, id, text, capacity,
                             [&](const AAX_IParameter& p) { p.GetValueString(text, capacity); });
    });
}

AAX_Result AAX_CInstrumentParameters::GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const {
    return ReadParameter(mParameterManager, id, steps, [](const AAX_IParameter& p) { return p.GetNumberOfSteps(); });
}

AAX_Result AAX_CInstrumentParameters::GetParameterIsAutomatable(AAX_CParamID id, bool* automatable) const {
    return ReadParameter(mParameterManager, id, automatable, [](const AAX_IParameter& p) { return p.Automatable(); });
}

AAX_Result AAX_CInstrumentParameters::GetParameterNormalizedValue(AAX_CParamID id, double* value) const {
    return ReadParameter(mParameterManager, id, value, [](const AAX_IParameter& p) { return p.GetNormalizedValue(); });
}

AAX_Result AAX_CInstrumentParameters::GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) const {
    return ReadParameter(mParameterManager, id, value,
                         [](const AAX_IParameter& p) { return p.GetNormalizedDefaultValue(); });
}

AAX_Result AAX_CInstrumentParameters::SetParameterNormalizedValue(AAX_CParamID id, double value) {
    return Guarded<AAX_Result>(
        "AAX_CInstrumentParameters::SetParameterNormalizedValue", AAX_ERROR_UNKNOWN_EXCEPTION, [&]() -> AAX_Result {
            AAX_IParameter* p = mParameterManager.GetParameterByID(id);
            if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
            // Checked here although the parameter checks again: its own check drops a bad value
            // silently, while the host needs an error code, and the automation delegate must not
            // be sent one.
            const std::optional<double> taken = qvn::CheckedNormalized(value);
            if (!taken) return AAX_ERROR_INVALID_ARGUMENT;
            // The host owns automation: it records the change and applies it back.
            if (automation_ && p->Automatable())
                return automation_->PostSetValueRequest(p->Identifier().c_str(), *taken);
            // Reached only without a delegate or for a parameter that is not automatable. On the
            // other path the value is not changed here: a parameter at 0.25 that is set to 0.75 is
            // only posted, and takes 0.75 when UpdateParameterNormalizedValue brings it.
            p->UpdateNormalizedValue(*taken);
            return AAX_SUCCESS;
        });
}

AAX_Result AAX_CInstrumentParameters::UpdateParameterNormalizedValue(AAX_CParamID id, double value) {
    return Guarded<AAX_Result>(
        "AAX_CInstrumentParameters::UpdateParameterNormalizedValue", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
            AAX_IParameter* p = mParameterManager.GetParameterByID(id);
            if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
            const std::optional<double> taken = qvn::CheckedNormalized(value);
            if (!taken) return AAX_ERROR_INVALID_ARGUMENT;
            // Writes directly and never posts a request. Posting from here would send the host's
            // own change back to it, and the two sides could go round without end.
            p->UpdateNormalizedValue(*taken);
            return AAX_SUCCESS;
        });
}

AAX_Result AAX_CInstrumentParameters::TouchParameter(AAX_CParamID id) {
    return Guarded<AAX_Result>(
        "AAX_CInstrumentParameters::TouchParameter", AAX_ERROR_UNKNOWN_EXCEPTION, [&]() -> AAX_Result {
            const AAX_IParameter* p = mParameterManager.GetParameterByID(id);
            if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
            // Passes the parameter's own identifier, which lives as long as the parameter, instead
            // of the caller's pointer. Without a delegate there is nobody to tell, and that counts
            // as success.
            return automation_ ? automation_->PostTouchRequest(p->Identifier().c_str()) : AAX_SUCCESS;
        });
}

AAX_Result AAX_CInstrumentParameters::ReleaseParameter(AAX_CParamID id) {
    return Guarded<AAX_Result>(
        "AAX_CInstrumentParameters::ReleaseParameter", AAX_ERROR_UNKNOWN_EXCEPTION, [&]() -> AAX_Result {
            const AAX_IParameter* p = mParameterManager.GetParameterByID(id);
            if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
            return automation_ ? automation_->PostReleaseRequest(p->Identifier().c_str()) : AAX_SUCCESS;
        });
}

AAX_Result AAX_CInstrumentParameters::GetNumberOfChunks(int32_t* count) const {
    if (!count) return AAX_ERROR_NULL_OBJECT;
    *count = 1;
    return AAX_SUCCESS;
}

// The index is not looked at and nothing is written through the pointer. A derived class with
// state to save overrides the chunk methods together, so that count, ID, size and data agree.
AAX_Result AAX_CInstrumentParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID*) const {
    return AAX_ERROR_INVALID_CHUNK_INDEX;
}
AAX_Result AAX_CInstrumentParameters::GetChunkSize(AAX_CTypeID, uint32_t*) { return AAX_ERROR_INVALID_CHUNK_ID; }
AAX_Result AAX_CInstrumentParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) { return AAX_ERROR_INVALID_CHUNK_ID; }
AAX_Result AAX_CInstrumentParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*, uint32_t) {
    return AAX_ERROR_INVALID_CHUNK_ID;
}

// ---- the editor ---------------------------------------------------------------------------------------

AAX_CEffectGUI::AAX_CEffectGUI() { AAX_CountObject(1); }
// Calls no view hook, because the derived part is already gone by now. An open view has to be
// taken down earlier, through Uninitialize or SetViewContainer(nullptr).
AAX_CEffectGUI::~AAX_CEffectGUI() { AAX_CountObject(-1); }

AAX_Result AAX_CEffectGUI::Initialize(AAX_IEffectParameters* parameters) {
    return Guarded<AAX_Result>("AAX_CEffectGUI::Initialize", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        if (!parameters) return AAX_ERROR_NULL_OBJECT;
        // Set before the hook runs, so that CreateViewContents can reach the parameters through
        // GetEffectParameters().
        parameters_ = parameters;
        CreateViewContents();
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectGUI::Uninitialize() {
    return Guarded<AAX_Result>("AAX_CEffectGUI::Uninitialize", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        // Detaches the view while parameters_ is still set, since DeleteViewContainer in a derived
        // editor may need it. Clearing parameters_ first would hand that hook a null pointer.
        if (container_) SetViewContainer(nullptr);
        parameters_ = nullptr;
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container) {
    return Guarded<AAX_Result>("AAX_CEffectGUI::SetViewContainer", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        // A change from container A to B runs DeleteViewContainer while container_ is still A,
        // then CreateViewContainer once it is B, so each hook sees the container it works on. Null
        // only detaches, and passing the same container again rebuilds the view.
        if (container_) {
            DeleteViewContainer();
            container_ = nullptr;
        }
        if (container) {
            container_ = container;
            CreateViewContainer();
        }
        return AAX_SUCCESS;
    });
}
