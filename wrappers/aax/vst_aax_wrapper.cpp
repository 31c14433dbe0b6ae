// The AAX plug-in's description, the wrapper's life, its parameters and its
// state chunk. Rendering is in aax_render.cpp, the editor in aax_gui.cpp.
#include "wrappers/aax/vst_aax_wrapper.h"

#include <cstdio>
#include <cstring>

#include "platform/interface_guard.h"
#include "wrappers/engine_queries.h"
#include "wrappers/shared_engine_loader.h"

namespace qvn {

namespace {

// Passed as the index of effVendorSpecific; a nonzero answer means the engine has written a name
// into the given buffer.
constexpr vst2::VstInt32 kShortNameQuery = 0x6000;
constexpr size_t kNameBufferBytes = 2048;
constexpr size_t kShortPackageNameChars = 16;
constexpr uint32_t kInputMidiChannelMask = 0xFFFF;

// The wrapper library's one loader; its destruction at library unload
// releases the engine library and deletes the private copy.
SharedEngineLoader gEngineLoader(kAaxProductName, kAaxSharedEngineFileName);

// Without an engine the answer is 0, which callers read as "no", "nothing written" or "no data".
vst2::VstIntPtr Dispatch(vst2::AEffect* engine, vst2::VstInt32 opcode, vst2::VstInt32 index = 0,
                         vst2::VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return engine ? engine->dispatcher(engine, opcode, index, value, ptr, opt) : 0;
}

// A new engine instance, or null when none could be made or it is not one.
vst2::AEffect* CreateEngine() {
    // The engine may call aaxWrapperAudioMaster while it is being made. resvd1 is not set at that
    // point, so such calls are answered without a wrapper.
    vst2::AEffect* engine = gEngineLoader.CreateEffect(aaxWrapperAudioMaster);
    // Checked before anything else in the structure is used, because its function pointers mean
    // nothing if the magic is wrong.
    if (engine && engine->magic != vst2::kEffectMagic) {
        std::fprintf(stderr, "VSTAAXWrapper: the engine library returned no valid plug-in\n");
        return nullptr;
    }
    return engine;
}

// The buffer starts zeroed, so an engine that ignores the opcode yields an empty string. The last
// byte is forced to zero, so an answer filling all 256 bytes is read as 255 characters.
std::string EngineString(vst2::AEffect* engine, vst2::VstInt32 opcode) {
    char text[256] = {};
    Dispatch(engine, opcode, 0, 0, text);
    text[sizeof text - 1] = '\0';
    return text;
}

// A lambda without captures converts to a plain function pointer, which AddProcPtr needs. Null is
// the fallback result if construction fails.
AAX_CreateEffectParametersProc kCreateParameters = []() -> AAX_IEffectParameters* {
    return Guarded<AAX_IEffectParameters*>("VSTAAXWrapper::VSTAAXWrapper", nullptr, [] { return new VSTAAXWrapper(); });
};
AAX_CreateEffectGUIProc kCreateGUI = []() -> AAX_IEffectGUI* {
    return Guarded<AAX_IEffectGUI*>("VSTAAXWrapperGUI::VSTAAXWrapperGUI", nullptr,
                                    [] { return new VSTAAXWrapperGUI(); });
};

}  // namespace

}  // namespace qvn

// ---- the description ------------------------------------------------------------------------------------

AAX_Result GetEffectDescriptions(AAX_CCollection* collection) {
    using namespace qvn;
    if (!collection) return AAX_ERROR_NULL_OBJECT;
    // This engine exists only to be questioned. Its resvd1 is never set, so its callbacks find no
    // wrapper, and each return after effOpen must be preceded by effClose.
    vst2::AEffect* engine = CreateEngine();
    if (!engine) return AAX_ERROR_NULL_OBJECT;
    Dispatch(engine, vst2::effOpen);
    const bool isSynth = (engine->flags & vst2::effFlagsIsSynth) != 0;
    const bool hasEditor = (engine->flags & vst2::effFlagsHasEditor) != 0;
    // A writable array, because the dispatcher takes a non-const void pointer and a string literal
    // does not convert to one.
    char canDo[] = "receiveVstMidiEvent";
    const bool receivesMidi = Dispatch(engine, vst2::effCanDo, 0, 0, canDo) != 0;
    const std::string vendor = EngineString(engine, vst2::effGetVendorString);
    const std::string product = EngineString(engine, vst2::effGetProductString);
    const std::string effectIdentifier = kAaxEffectIdentifierPrefix + product + " AAX";

    AAX_CEffectDescriptor* descriptor = collection->NewDescriptor();
    if (!descriptor) {
        Dispatch(engine, vst2::effClose);
        return AAX_ERROR_NULL_OBJECT;
    }
    // AAX_SUCCESS is zero, so OR-ing the results keeps any failure visible. After several
    // different failures the value may match no single error code; only the comparison with
    // AAX_SUCCESS is meaningful.
    AAX_Result result = descriptor->AddName(product.c_str());
    result |= descriptor->AddCategory(isSynth ? AAX_ePlugInCategory_SWGenerators : AAX_ePlugInCategory_Effect);

    // Kept in a named string because info stores only the pointer from c_str(); it must live until
    // the last StaticDescribe call.
    const std::string midiNodeName = product + " MIDI In";
    AAX_SInstrumentSetupInfo info;
    info.mNeedsGlobalMIDI = false;
    info.mNeedsInputMIDI = receivesMidi;
    info.mInputMIDINodeName = midiNodeName.c_str();
    info.mInputMIDIChannelMask = kInputMidiChannelMask;
    info.mNeedsTransport = true;
    info.mInputStemFormat = AAX_eStemFormat_Stereo;
    info.mOutputStemFormat = AAX_eStemFormat_Stereo;
    // The counterpart of the kCreateGUI registration below: an engine either brings its own editor
    // or leaves the controls to the host.
    info.mUseHostGeneratedGUI = !hasEditor;
    info.mCanBypass = true;
    info.mManufacturerID = kAaxManufacturerID;
    info.mProductID = static_cast<AAX_CTypeID>(engine->uniqueID);
    info.mPluginID = kAaxStereoPluginID;
    result |= AAX_CInstrumentParameters::StaticDescribe(descriptor, info);
    // An effect is described a second time as mono in, mono out. The same info is reused, so
    // whatever is not reassigned here, such as the MIDI and product settings, is shared by both
    // variants. A synth is offered in stereo only.
    if (!isSynth) {
        info.mInputStemFormat = AAX_eStemFormat_Mono;
        info.mOutputStemFormat = AAX_eStemFormat_Mono;
        info.mPluginID = kAaxMonoPluginID;
        result |= AAX_CInstrumentParameters::StaticDescribe(descriptor, info);
    }
    result |= descriptor->AddProcPtr(reinterpret_cast<void*>(kCreateParameters), AAX_eProcPtrID_Create_EffectParameters);
    if (hasEditor) result |= descriptor->AddProcPtr(reinterpret_cast<void*>(kCreateGUI), AAX_eProcPtrID_Create_EffectGUI);
    // The effect is added only if all the steps before it succeeded; otherwise the combined
    // failure is what the host gets back.
    if (result == AAX_SUCCESS) result = collection->AddEffect(effectIdentifier.c_str(), descriptor);

    collection->SetManufacturerName(vendor.c_str());
    collection->AddPackageName(product.c_str());
    char shortName[kNameBufferBytes] = {};
    std::string packageShort =
        Dispatch(engine, vst2::effVendorSpecific, kShortNameQuery, 0, shortName) != 0 ? std::string(shortName) : product;
    // The limit counts bytes, for the engine's answer and the product name alike: a 20-byte name
    // loses its last 4.
    if (packageShort.size() > kShortPackageNameChars) packageShort.resize(kShortPackageNameChars);
    collection->AddPackageName(packageShort.c_str());
    collection->SetPackageVersion(1);

    Dispatch(engine, vst2::effClose);
    return result;
}

namespace qvn {

// ---- life ---------------------------------------------------------------------------------------------------

VSTAAXWrapper::VSTAAXWrapper() {
    // Starting values for an engine that asks for the time before the first render. UpdateTime
    // keeps the tempo of 120 until a transport supplies another.
    timeInfo_.samplePos = 0.0;
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = vst2::kVstTempoValid | vst2::kVstPpqPosValid;
    // Both buffers get their full size here so that the audio thread need not allocate.
    // RenderAudio cuts its blocks into slices of at most kMonoFoldFrames to fit them.
    monoFold_.assign(kMonoFoldFrames, 0.0f);
    silentInput_.assign(kMonoFoldFrames, 0.0f);

    engine_ = CreateEngine();
    if (!engine_) return;  // works without engine: bypass only, silence
    // The event block points into midiEvents_, one pointer per element. The vector must therefore
    // never be resized after this; FillEvents only overwrites the elements and sets numEvents.
    eventBlock_ = new EventBlock{};
    midiEvents_.assign(kMaxEvents, vst2::VstMidiEvent{});
    for (int i = 0; i < kMaxEvents; ++i) eventBlock_->events[i] = reinterpret_cast<vst2::VstEvent*>(&midiEvents_[i]);
    isSynth_ = (engine_->flags & vst2::effFlagsIsSynth) != 0;
    hasEditor_ = (engine_->flags & vst2::effFlagsHasEditor) != 0;
    // Must come before effOpen, since the engine may call the host while opening and the callback
    // finds this object through resvd1. Automation at that stage has no effect, because no
    // parameter identifiers exist yet.
    engine_->resvd1 = reinterpret_cast<vst2::VstIntPtr>(this);
    Dispatch(engine_, vst2::effOpen);
}

VSTAAXWrapper::~VSTAAXWrapper() {
    Guarded("VSTAAXWrapper::~VSTAAXWrapper", [&] {
        if (!engine_) return;
        // The engine is suspended before it is closed, and only if EffectInit had resumed it.
        // engine_ and resvd1 stay set meanwhile, so callbacks made during closing still find the
        // wrapper.
        if (resumed_) Dispatch(engine_, vst2::effMainsChanged, 0, 0);
        resumed_ = false;
        Dispatch(engine_, vst2::effClose);
    });
    engine_ = nullptr;
    // Freed only after the engine is closed, as the engine was handed this block during rendering.
    // Without an engine it was not allocated.
    delete eventBlock_;
    eventBlock_ = nullptr;
}

AAX_Result VSTAAXWrapper::EffectInit() {
    // A host that initialises an instance again gets the same parameters.
    if (!bypass_) MakeParameters();
    if (engine_) {
        // On a repeated init the engine is still running, so it is suspended first: the sample
        // rate is set only while it is off, and then it is resumed.
        if (resumed_) Dispatch(engine_, vst2::effMainsChanged, 0, 0);
        AAX_CSampleRate rate = 0.0f;
        // A missing controller, a failed call or a rate of zero leaves the previous sampleRate_ in
        // force.
        if (Controller() && Controller()->GetSampleRate(&rate) == AAX_SUCCESS && rate > 0.0f) sampleRate_ = rate;
        Dispatch(engine_, vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate_));
        Dispatch(engine_, vst2::effMainsChanged, 0, 1);
        // Read after the engine is resumed, so a delay it works out while resuming is the one
        // reported.
        if (Controller()) Controller()->SetSignalLatency(engine_->initialDelay);
        resumed_ = true;
    }
    return AAX_SUCCESS;
}

// Must run only once per instance, or identifiers would be added twice; EffectInit uses bypass_ as
// the sign that it has run. The parameter manager takes ownership, and bypass_ and parameters_ are
// plain pointers into it.
void VSTAAXWrapper::MakeParameters() {
    auto bypass = std::make_unique<AAX_CParameter<bool>>(
        kAaxBypassID, "Master Bypass", false, std::make_unique<AAX_CBinaryTaperDelegate<bool>>(),
        std::make_unique<AAX_CBinaryDisplayDelegate<bool>>("bypass", "on"), true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_eParameterType_Discrete);
    bypass_ = static_cast<AAX_CParameter<bool>*>(mParameterManager.AddParameter(std::move(bypass)));
    const int32_t count = engine_ && engine_->numParams > 0 ? engine_->numParams : 0;
    for (int32_t i = 0; i < count; ++i) {
        // The identifier is the engine's index in decimal, so parameter 3 is "3" and
        // ParameterIdentifier(3) finds it again at position 3. The bypass parameter is not in this
        // list, so the positions match the engine's.
        identifiers_.push_back(std::to_string(i));
        names_.push_back(EngineParameterName(engine_, i));
        // The engine's value at this moment becomes the default. The strings are passed by value,
        // so later growth of the vectors cannot affect the parameter.
        auto parameter = std::make_unique<QVN_AAX_CParameter>(this, i, identifiers_.back(), names_.back(),
                                                              engine_->getParameter(engine_, i));
        parameters_.push_back(mParameterManager.AddParameter(std::move(parameter)));
    }
}

const char* VSTAAXWrapper::ParameterIdentifier(vst2::VstInt32 index) const {
    // Null for a negative index, one past the end, or any index before MakeParameters has run;
    // aaxWrapperAudioMaster then ignores the request.
    return index >= 0 && static_cast<size_t>(index) < identifiers_.size() ? identifiers_[index].c_str() : nullptr;
}

QVN_AAX_CParameter::QVN_AAX_CParameter(VSTAAXWrapper* wrapper, int32_t index, std::string identifier,
                                       std::string name, float defaultValue)
    : AAX_CParameter<float>(std::move(identifier), std::move(name), defaultValue,
                            std::make_unique<AAX_CLinearTaperDelegate<float>>(0.0f, 1.0f),
                            std::make_unique<AAX_CNumberDisplayDelegate<float>>(2), true),
      wrapper_(wrapper),
      index_(index) {}

// The base class stores the value first, and the engine is given what was stored rather than the
// raw argument, so the two agree. A change begun in the engine's editor also passes through here
// once the host applies it.
void QVN_AAX_CParameter::UpdateNormalizedValue(double value) {
    AAX_CParameter<float>::UpdateNormalizedValue(value);
    vst2::AEffect* engine = wrapper_ ? wrapper_->Engine() : nullptr;
    // Whether or not the stored value changed: the engine may have moved on its own.
    if (engine) engine->setParameter(engine, index_, static_cast<float>(GetNormalizedValue()));
}

// ---- the chunk ------------------------------------------------------------------------------------------------

AAX_Result VSTAAXWrapper::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const {
    // There is a single chunk, holding the engine's whole state, so index 0 is the only valid one.
    if (index != 0) return AAX_ERROR_INVALID_CHUNK_INDEX;
    if (!id) return AAX_ERROR_NULL_OBJECT;
    *id = kAaxChunkID;
    return AAX_SUCCESS;
}

namespace {

// The engine's chunk: its data and size, nothing for a broken answer.
int32_t EngineChunk(vst2::AEffect* engine, void** data) {
    *data = nullptr;
    // Index 0 asks for the whole bank rather than one program. The engine stores the address of
    // its own memory in data; the caller must copy from it and not free it.
    const vst2::VstIntPtr size = Dispatch(engine, vst2::effGetChunk, 0, 0, data);
    // The upper limit keeps the doubled size plus kChunkSlack, as computed in GetChunkSize, within
    // a 32-bit integer.
    if (!*data || size <= 0 || size > INT32_MAX / 2 - VSTAAXWrapper::kChunkSlack) {
        // An answer of zero is an ordinary empty state and stays silent; a negative or too large
        // size, or a size without data, is reported.
        if (size != 0) std::fprintf(stderr, "VSTAAXWrapper: the engine's state of %lld bytes is not stored\n",
                                    static_cast<long long>(size));
        *data = nullptr;
        return 0;
    }
    return static_cast<int32_t>(size);
}

}  // namespace

AAX_Result VSTAAXWrapper::GetChunkSize(AAX_CTypeID id, uint32_t* size) {
    return Guarded<AAX_Result>("VSTAAXWrapper::GetChunkSize", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        if (id != kAaxChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
        if (!engine_) return AAX_ERROR_NULL_OBJECT;
        if (!size) return AAX_ERROR_NULL_OBJECT;
        void* data = nullptr;
        // Remembered because GetChunk works out from it how much room the host was told to
        // provide.
        chunkSize_ = EngineChunk(engine_, &data);
        // Room for the state to grow before the host asks for it.
        *size = 2u * static_cast<uint32_t>(chunkSize_) + kChunkSlack;
        return AAX_SUCCESS;
    });
}

AAX_Result VSTAAXWrapper::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) {
    return Guarded<AAX_Result>("VSTAAXWrapper::GetChunk", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        if (id != kAaxChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
        if (!engine_ || !chunk) return AAX_ERROR_NULL_OBJECT;
        void* data = nullptr;
        const int32_t size = EngineChunk(engine_, &data);
        // The same formula as in GetChunkSize, which the host must have called first. With 1000
        // bytes recorded there, the room is 2000 plus kChunkSlack, header included, so the state
        // may have more than doubled since and still fit.
        const uint32_t room = 2u * static_cast<uint32_t>(chunkSize_) + kChunkSlack;
        if (static_cast<uint32_t>(size) > room - AAX_kChunkHeaderBytes) return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        chunk->fSize = size;
        chunk->fVersion = 1;
        chunk->fManufacturerID = kAaxManufacturerID;
        chunk->fProductID = static_cast<AAX_CTypeID>(engine_->uniqueID);
        // A mono instance writes the stereo ID as well, so the header does not tell which variant
        // saved the state.
        chunk->fPlugInID = kAaxStereoPluginID;
        chunk->fChunkID = kAaxChunkID;
        std::memset(chunk->fName, 0, sizeof chunk->fName);
        // Copies eight characters without a terminator; the zeroing just before supplies it.
        std::memcpy(chunk->fName, "VST data", 8);
        if (size > 0) std::memcpy(chunk->fData, data, static_cast<size_t>(size));
        return AAX_SUCCESS;
    });
}

AAX_Result VSTAAXWrapper::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) {
    return Guarded<AAX_Result>("VSTAAXWrapper::SetChunk", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        // Another plug-in's chunk is refused, not taken as loaded.
        if (id != kAaxChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
        if (!engine_ || !chunk) return AAX_ERROR_NULL_OBJECT;
        // The size field must describe data the host actually gave us.
        if (chunkBytes < AAX_kChunkHeaderBytes || chunk->fSize < 0 ||
            static_cast<uint64_t>(chunk->fSize) > chunkBytes - AAX_kChunkHeaderBytes) {
            // The cases are reported apart because the subtraction in the second message would
            // wrap around for a chunk shorter than its header. If 400 bytes follow the header and
            // fSize says 500, the second message is printed.
            if (chunkBytes < AAX_kChunkHeaderBytes)
                std::fprintf(stderr,
                             "VSTAAXWrapper::SetChunk: a chunk of %u bytes has no room for its header; not loaded\n",
                             chunkBytes);
            else
                std::fprintf(stderr,
                             "VSTAAXWrapper::SetChunk: the chunk claims %d bytes of data but holds %u; not loaded\n",
                             chunk->fSize, static_cast<unsigned>(chunkBytes - AAX_kChunkHeaderBytes));
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        }
        // Index 0 matches the whole bank fetched in EngineChunk. The cast is needed because the
        // dispatcher takes a non-const pointer.
        Dispatch(engine_, vst2::effSetChunk, 0, chunk->fSize, const_cast<char*>(chunk->fData));
        return AAX_SUCCESS;
    });
}

}  // namespace qvn
