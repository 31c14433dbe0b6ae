// Factory-facing life of the plug-in object: interfaces, initialisation and
// termination, buses, processing set-up, the edit controller's parameter
// calls, units, MIDI mapping and NKS. Processing is in vst3_process.cpp, the
// state stream in vst3_state.cpp.
#include "wrappers/vst3/generic_vst3_processor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <pluginterfaces/vst/ivsthostapplication.h>

#include "platform/interface_guard.h"
#include "platform/normalized_value.h"
#include "product_common/vendor_queries.h"
#include "wrappers/engine_queries.h"
#include "wrappers/shared_engine_loader.h"
#include "wrappers/vst3/generic_vst3_view.h"
#include "wrappers/vst3/vst3_strings.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

// Index of the vendor call with which ReadEngineBuses asks about buses. The call's value picks the
// question (1 for the count, the bus number shifted left by 16 with 4 in the low bits for one
// bus), and its float option picks the direction.
constexpr vst2::VstInt32 kBusQuery = 432537;
constexpr float kInputBusOption = 0.898778f;
constexpr float kOutputBusOption = 0.898008f;
// More buses than any engine reports: a larger count is a broken answer.
constexpr int64_t kMaxEngineBuses = 16;

// Set in Open just around CreateEffect, when the new engine's resvd1 does not point to its
// processor yet. Being per thread, it never shows one thread an instance that another thread is
// creating.
thread_local GenericVst3Processor* tInitialising = nullptr;
// The host context the factory was given (vst3_factory.cpp sets it).
std::atomic<FUnknown*> gFactoryHostContext{nullptr};

// The wrapper library's one loader; its destruction at library unload
// releases the engine library and deletes the private copy.
SharedEngineLoader gEngineLoader(kVst3ProductName, kSharedEngineFileName);

// With a null engine the answer is 0, so callers need no check of their own: CanDo then reads as
// no, and getProgramName falls back to its default name.
vst2::VstIntPtr Dispatch(vst2::AEffect* engine, vst2::VstInt32 opcode, vst2::VstInt32 index = 0,
                         vst2::VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return engine ? engine->dispatcher(engine, opcode, index, value, ptr, opt) : 0;
}

// The question goes through a writable local buffer, as the dispatcher takes a plain void pointer.
// The buffer ends with the call, and a question longer than 63 characters would be cut.
vst2::VstIntPtr CanDo(vst2::AEffect* engine, const char* text) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    return Dispatch(engine, vst2::effCanDo, 0, 0, buffer);
}

}  // namespace

// Null on a thread that is not inside the CreateEffect call of Open.
GenericVst3Processor* GenericVst3Processor::BeingInitialised() { return tInitialising; }

// The pointer comes without a reference of its own: a caller that wants to keep it must add one.
// The acquire load pairs with the exchange below, so the object is seen as it was when it was set.
FUnknown* FactoryHostContext() { return gFactoryHostContext.load(std::memory_order_acquire); }

// Takes a reference to the new context and answers the old one, whose
// reference the caller gives up.
FUnknown* ExchangeFactoryHostContext(FUnknown* context) {
    // The reference is taken before the pointer is published, so a thread that reads the new
    // context finds it already held. A null context clears the slot.
    if (context) context->addRef();
    return gFactoryHostContext.exchange(context, std::memory_order_acq_rel);
}

// The processor's tick on the host's run loop: it sends a refresh that waits.
// Counted by reference, as the run loop may hold it; the processor cuts the
// link before it goes.
class GenericVst3Processor::RefreshTimer : public FObject, public Linux::ITimerHandler {
public:
    // The link to the owner is not counted: the processor holds the timer, and a counted link back
    // would keep both alive for good.
    explicit RefreshTimer(GenericVst3Processor* owner) : owner_(owner) {}
    QVN_FOBJECT_METHODS("QVNGenericVst3RefreshTimer")
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
        return FObject::queryInterface(iid, obj);
    }
    // The tick is noted first and the turn is given after it, so that what the turn sends already
    // takes the tick into account. Once Forget has run, there is no conversation to tick.
    void PLUGIN_API onTimer() override {
        Guarded("GenericVst3Processor::onTimer", [&] {
            if (owner_) owner_->conversation_.Ticked();
            const HostTurn turn(owner_);
        });
    }
    // Called after the timer is unregistered and before its reference is given up. If the run loop
    // still holds the object and ticks late, onTimer finds null instead of a processor that is
    // gone.
    void Forget() { owner_ = nullptr; }

private:
    GenericVst3Processor* owner_;
};

// Milliseconds between the ticks that send a waiting refresh.
constexpr auto kRefreshIntervalMs = static_cast<Linux::TimerInterval>(WaitingRefresh::kInterval.count());

// The first offerer with a working run loop wins; once runLoop_ is set, later calls return at
// once, so callers may ask as often as they like. On success two references are kept until
// StopRefreshTimer: the one queryInterface gave for the loop and the one the timer was created
// with.
void GenericVst3Processor::FindRunLoop(FUnknown* offerer) {
    if (runLoop_ || !offerer) return;
    Linux::IRunLoop* loop = nullptr;
    if (offerer->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk || !loop) return;
    auto* timer = new RefreshTimer(this);
    // A loop that refuses the timer is given up with both references, and runLoop_ stays null, so
    // the next offerer or a later search can still succeed.
    if (loop->registerTimer(timer, kRefreshIntervalMs) != kResultOk) {
        timer->release();
        loop->release();
        return;
    }
    // Set only once the registration has succeeded: a non-null runLoop_ means that refreshTimer_
    // exists and is registered, which StopRefreshTimer relies on.
    runLoop_ = loop;
    refreshTimer_ = timer;
    conversation_.TimerRegistered(true);
}

// Tries the three places a host may offer its run loop, in this order. It runs from Open,
// setComponentHandler and createView, because the handler or the factory's context may arrive
// after initialisation.
void GenericVst3Processor::LookForRunLoop() {
    FindRunLoop(hostContext_);
    FindRunLoop(conversation_.ComponentHandler().get());
    FindRunLoop(FactoryHostContext());
}

// Undoes FindRunLoop in reverse: no new ticks, then no link to this object, then the references.
// With runLoop_ null it does nothing, so the destructor may call it again after Close.
void GenericVst3Processor::StopRefreshTimer() {
    if (!runLoop_) return;
    runLoop_->unregisterTimer(refreshTimer_);
    refreshTimer_->Forget();
    refreshTimer_->release();
    refreshTimer_ = nullptr;
    runLoop_->release();
    runLoop_ = nullptr;
    conversation_.TimerRegistered(false);
}

void Vst3EngineValues::Idle() const { Dispatch(engine, vst2::effIdle); }

GenericVst3Processor::GenericVst3Processor()
    : eventBlock_(new EventBlock{}), midiEvents_(kMaxEvents), midiScratch_(kMaxEvents) {
    // The VST 2 event block holds pointers, and each is tied here to its slot in midiEvents_ for
    // the processor's whole life. The vector must never be resized or reassigned, or the block
    // would point into freed memory.
    for (int i = 0; i < kMaxEvents; ++i) eventBlock_->events[i] = reinterpret_cast<vst2::VstEvent*>(&midiEvents_[i]);
    // What the time info holds until real values arrive: 44.1 kHz, 120 beats per minute, 4/4.
    // Activate replaces the sample rate with the one from setupProcessing.
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = vst2::kVstTempoValid | vst2::kVstPpqPosValid;
}

GenericVst3Processor::~GenericVst3Processor() {
    Guarded("GenericVst3Processor::~GenericVst3Processor", [&] {
        // A host that releases the plug-in without terminating it still gets
        // the engine closed: nothing else could end it.
        if (engine_) terminate();
        // Needed beside terminate: an Open that failed for want of an engine leaves engine_ null,
        // yet may already have registered the timer and taken hostNks_. After a full Close both
        // are null and nothing is released twice.
        StopRefreshTimer();
        if (hostNks_) hostNks_->release();
    });
    // Outside the guard, so the block is freed even when the body above ends in an exception, and
    // after the engine that was handed it has been closed.
    delete eventBlock_;
}

tresult PLUGIN_API GenericVst3Processor::queryInterface(const TUID iid, void** obj) {
    // One object answers as component, audio processor and edit controller, so a host that asks
    // any of them for another interface reaches the same state. The macro returns at the first
    // match, with a reference added.
    QUERY_INTERFACE(iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IAudioProcessor::iid, IAudioProcessor)
    QUERY_INTERFACE(iid, obj, IProcessContextRequirements::iid, IProcessContextRequirements)
    QUERY_INTERFACE(iid, obj, IMidiMapping::iid, IMidiMapping)
    QUERY_INTERFACE(iid, obj, IUnitInfo::iid, IUnitInfo)
    QUERY_INTERFACE(iid, obj, nks::INKS1Plugin::iid, nks::INKS1Plugin)
    QUERY_INTERFACE(iid, obj, IEditController::iid, IEditController)
    if (FUnknownPrivate::iidEqual(iid, IPluginBase::iid)) {
        // Both IComponent and IEditController derive from IPluginBase, so a direct cast would be
        // ambiguous; the way through IComponent picks one base. The reference is added by hand, as
        // the macro is not used here.
        addRef();
        *obj = static_cast<IPluginBase*>(static_cast<IComponent*>(this));
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

// ---- initialise and terminate ----------------------------------------------------------------

// Each host call runs its body inside its exception guard (platform/interface_guard.h).
tresult PLUGIN_API GenericVst3Processor::initialize(FUnknown* context) {
    return Guarded<tresult>("GenericVst3Processor::initialize", kInternalError, [&] { return Open(context); });
}

tresult PLUGIN_API GenericVst3Processor::terminate() {
    return Guarded<tresult>("GenericVst3Processor::terminate", kInternalError, [&] { return Close(); });
}

tresult PLUGIN_API GenericVst3Processor::setActive(TBool state) {
    return Guarded<tresult>("GenericVst3Processor::setActive", kInternalError, [&] { return Activate(state); });
}

// Body of initialize. Host interfaces come first, then the engine, its abilities, the buses and
// last the parameters, whose identifiers all build on engineParameterCount_. A non-null
// hostContext_ marks the object as open, so a second call is refused until Close has run.
tresult GenericVst3Processor::Open(FUnknown* context) {
    if (hostContext_) return kResultFalse;
    if (!context) return kInvalidArgument;
    const Vst3Conversation::QuietCall quiet(conversation_);
    hostContext_ = context;
    hostContext_->addRef();
    // Must follow the assignment of hostContext_, which is the first place searched.
    LookForRunLoop();

    // Asked for the host's name alone; the reference is returned straight away. A host without
    // this interface, or one that gives no name, leaves hostName_ as it was.
    IHostApplication* application = nullptr;
    if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&application)) == kResultOk &&
        application) {
        String128 name{};
        if (application->getName(name) == kResultOk) hostName_ = Utf16ToUtf8(name, 128);
        application->release();
    }

    // A successful query below stores a reference that this object owns, so an older one has to go
    // first or it would be lost.
    if (hostNks_) hostNks_->release();
    hostNks_ = nullptr;
    if (context->queryInterface(nks::INKS1HostCallback::iid, reinterpret_cast<void**>(&hostNks_)) != kResultOk)
        hostNks_ = nullptr;

    tInitialising = this;
    engine_ = gEngineLoader.CreateEffect(vst3WrapperAudioMaster);
    // A structure without the VST 2 magic number is dropped without effClose, since its dispatcher
    // pointer cannot be relied on either.
    if (engine_ && engine_->magic != vst2::kEffectMagic) {
        std::fprintf(stderr, "GenericVst3Processor::initialize: the engine library returned no valid plug-in\n");
        engine_ = nullptr;
    }
    // From here the engine itself carries the way back to its processor. It has to be set before
    // effOpen: tInitialising is cleared by then, and the engine may call its host while it opens.
    if (engine_) engine_->resvd1 = reinterpret_cast<vst2::VstIntPtr>(this);
    tInitialising = nullptr;
    // The context, the run loop's timer and the NKS callback taken so far stay held after this
    // failure; Close releases them.
    if (!engine_) return kInternalError;

    Dispatch(engine_, vst2::effOpen);
    // A negative count is taken as 0. The number is also the first identifier after the engine's
    // own parameters, so it must not change while the plug-in is open.
    engineParameterCount_ = engine_->numParams > 0 ? engine_->numParams : 0;

    // The answer is not used: the question is put for the engine to hear, before it is asked
    // anything about its buses.
    CanDo(engine_, "qvnIsRunningOnVST3Wrapper");
    isSynth_ = (engine_->flags & vst2::effFlagsIsSynth) != 0;
    receivesMidi_ = CanDo(engine_, "receiveVstMidiEvent") != 0;
    // Decides where the bus layout comes from: the engine's own answers, or a fixed layout of one
    // stereo output, with a stereo input for an engine that is not a synth.
    const bool ioConfig = CanDo(engine_, "qvnIOConfig") != 0;

    // Close empties the bus lists but leaves these descriptions, so a second Open has to clear
    // them or the buses of the first would appear again.
    inputDescriptions_.clear();
    outputDescriptions_.clear();
    if (ioConfig) {
        ReadEngineBuses();
    } else {
        if (!isSynth_) inputDescriptions_.push_back({"Input", 2, 2});
        outputDescriptions_.push_back({"Output", 2, 2});
    }
    for (auto* list : {&inputDescriptions_, &outputDescriptions_}) {
        BusList& buses = list == &inputDescriptions_ ? audioInputs_ : audioOutputs_;
        for (const BusDescription& d : *list) {
            String128 name{};
            Utf8ToUtf16(d.name, name, 128);
            // The false at the end makes the pointer adopt the reference the bus was created with;
            // adding another would keep the bus alive after Close clears the list.
            buses.push_back(IPtr<Bus>(new AudioBus(name, kMain, BusInfo::kDefaultActive,
                                                d.channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo),
                                   false));
        }
    }
    // A first size for the scratch buffers; Activate sizes them again for the host's longest
    // block.
    monoFold_.assign(kInitialBufferFrames, 0.0f);
    spareOutput_.assign(kInitialBufferFrames, 0.0f);
    silentInput_.assign(kInitialBufferFrames, 0.0f);
    if (receivesMidi_)
        eventInputs_.push_back(IPtr<Bus>(new EventBus(u"MIDI In", kMain, BusInfo::kDefaultActive, kMidiChannels), false));

    // Room for the engine's parameters, the MIDI controllers, the program change and the bypass.
    // With 100 engine parameters and 2080 controllers the identifiers are 0 to 99, 100 to 2179,
    // 2180 and 2181. MappedSlot and getMidiControllerAssignment compute with this layout, so the
    // order must stay.
    parameters_.init(engineParameterCount_ + kMidiParameterCount + 2);
    conversation_.Open(Vst3EngineValues{engine_, engineParameterCount_});
    for (int32 i = 0; i < engineParameterCount_; ++i) {
        const std::string name = EngineParameterName(engine_, i);
        // The identifier is the engine's own index, which lets GenericVst3Parameter pass it
        // straight to the engine. The default is the value the engine holds at this moment, before
        // the host has set any.
        parameters_.addParameter(new GenericVst3Parameter(engine_, ParameterInfo::kCanAutomate, static_cast<ParamID>(i),
                                                          name.c_str(), engine_->getParameter(engine_, i)));
    }
    // The controllers IMidiMapping maps to: plumbing, not controls. Hidden,
    // so that a host's generic view does not draw 2080 meters for them.
    for (int32 c = 0; c < kMidiChannels; ++c)
        for (int32 k = 0; k < kControllersPerChannel; ++k)
            parameters_.addParameter(new WrapperVst3Parameter(u"Internal MIDI",
                                                              engineParameterCount_ + kControllersPerChannel * c + k, 0,
                                                              ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden));
    // Comes directly after the last controller, so that MappedSlot can cover both with one range.
    programChangeId_ = engineParameterCount_ + kMidiParameterCount;
    for (auto& v : mappedValues_) v.store(0.0f, std::memory_order_relaxed);
    parameters_.addParameter(
        new WrapperVst3Parameter(u"ProgramChange", programChangeId_, 128, ParameterInfo::kIsProgramChange));
    // Stays -1 for an engine that does not offer bypass, and the host is then shown no such
    // parameter.
    bypassId_ = -1;
    if (CanDo(engine_, "bypass") != 0) {
        bypassId_ = programChangeId_ + 1;
        // The step count of 1 makes it a switch, and it is also what makes toString show On or Off
        // instead of a number.
        parameters_.addParameter(new WrapperVst3Parameter(u"Bypass", bypassId_, 1,
                                                          ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass));
    }
    return kResultOk;
}

// Fills both description lists from the engine: for each direction first the count, then one
// question per bus. A bus the engine does not answer for is skipped, so a list can be shorter than
// the count, and later buses then move up.
void GenericVst3Processor::ReadEngineBuses() {
    for (int direction = 0; direction < 2; ++direction) {
        const float option = direction == 0 ? kInputBusOption : kOutputBusOption;
        auto& list = direction == 0 ? inputDescriptions_ : outputDescriptions_;
        int64_t count = 0;
        Dispatch(engine_, vst2::effVendorSpecific, kBusQuery, 1, &count, option);
        // A count of 16 passes, while 17 or -1 becomes 0: this direction then has no buses, and
        // Open does not fall back to the fixed stereo layout.
        if (count < 0 || count > kMaxEngineBuses) {
            std::fprintf(stderr, "GenericVst3Processor::initialize: the engine reports %lld buses; none are used\n",
                         static_cast<long long>(count));
            count = 0;
        }
        for (int64_t bus = 0; bus < count; ++bus) {
            // The engine writes straight into this structure, so the order and size of the fields
            // are part of the agreement with it. It starts zeroed for each bus: a field left
            // unwritten reads as 0 channels or no name, never as the previous bus's answer.
            struct {
                int32_t channels;
                int32_t unused;
                const char* name;
            } answer{};
            // The bus number sits above the low 16 bits: bus 2 is asked for as 2 * 65536 + 4 =
            // 131076.
            if (Dispatch(engine_, vst2::effVendorSpecific, kBusQuery, static_cast<vst2::VstIntPtr>((bus << 16) | 4),
                         &answer, option) == 0)
                continue;
            // An answer of 0 or less counts as mono, and one above kMaxChannels is cut to it, so
            // later code can count on at least one channel.
            const int32_t channels = answer.channels < 1 ? 1 : answer.channels > kMaxChannels ? kMaxChannels : answer.channels;
            // The name is copied, as the pointer belongs to the engine. At most 128 bytes are
            // read, so a name without an end in that range is cut there.
            std::string name = answer.name ? std::string(answer.name, strnlen(answer.name, 128)) : std::string();
            list.push_back({name, channels, channels});
        }
    }
}

// Body of terminate. The conversation is told before the engine goes and again after it; the
// parameters, which hold the engine's pointer, go in the same call. It also cleans up after an
// Open that failed, and a second call finds nothing left to release.
tresult GenericVst3Processor::Close() {
    conversation_.Terminating();
    const Vst3Conversation::QuietCall quiet(conversation_);
    if (engine_) {
        // Processing is switched off before the close even if the host never called
        // setActive(false). effClose ends the instance, so the pointer is dropped straight after
        // it, and later calls through Dispatch answer 0.
        Dispatch(engine_, vst2::effMainsChanged, 0, 0);
        Dispatch(engine_, vst2::effClose);
        engine_ = nullptr;
        engineParameterCount_ = 0;
    }
    conversation_.Closed();
    parameters_.removeAll();
    audioInputs_.clear();
    audioOutputs_.clear();
    eventInputs_.clear();
    eventOutputs_.clear();
    if (hostNks_) hostNks_->release();
    hostNks_ = nullptr;
    StopRefreshTimer();
    conversation_.SetHandler(nullptr);
    // Given up last; the null it leaves is what allows initialize to be called again.
    if (hostContext_) hostContext_->release();
    hostContext_ = nullptr;
    return kResultOk;
}

// ---- buses ------------------------------------------------------------------------------------

BusList* GenericVst3Processor::GetBusList(MediaType type, BusDirection dir) {
    // An unknown type or direction gives null, which callers treat as no buses. Open puts nothing
    // into the event outputs, so that list exists but stays empty there.
    if (type == kAudio) return dir == kInput ? &audioInputs_ : dir == kOutput ? &audioOutputs_ : nullptr;
    if (type == kEvent) return dir == kInput ? &eventInputs_ : dir == kOutput ? &eventOutputs_ : nullptr;
    return nullptr;
}

int32 PLUGIN_API GenericVst3Processor::getBusCount(MediaType type, BusDirection dir) {
    BusList* list = GetBusList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API GenericVst3Processor::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
    return Guarded<tresult>("GenericVst3Processor::getBusInfo", kInternalError, [&] {
        BusList* list = GetBusList(type, dir);
        if (!list || index < 0 || index >= static_cast<int32>(list->size())) return kInvalidArgument;
        // The SDK's bus object fills in name, type, flags and channel count, but does not know its
        // medium or direction, so these two are set here.
        info.mediaType = type;
        info.direction = dir;
        return (*list)[index]->getInfo(info) ? kResultOk : kResultFalse;
    });
}

// Only the bus object notes the state; the engine is not told.
tresult PLUGIN_API GenericVst3Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    return Guarded<tresult>("GenericVst3Processor::activateBus", kInternalError, [&] {
        BusList* list = GetBusList(type, dir);
        if (!list || index < 0 || index >= static_cast<int32>(list->size())) return kResultFalse;
        (*list)[index]->setActive(state);
        return kResultOk;
    });
}

// Checks one direction's arrangements against the engine's channel counts and passes the accepted
// ones on to the bus objects. The caller has already made sure that count does not exceed the
// descriptions.
bool GenericVst3Processor::SetArrangements(SpeakerArrangement* arrangements, int32 count,
                                           std::vector<BusDescription>& descriptions, BusList& buses) {
    for (int32 i = 0; i < count; ++i) {
        // An arrangement is a bit mask with one bit per speaker, so the number of set bits is the
        // number of channels: left and right give 2, the single mono speaker gives 1.
        const int speakers = std::popcount(static_cast<uint64_t>(arrangements[i]));
        const int channels = descriptions[i].channels;
        // The counts must match, with one exception: the first bus may be mono where the engine
        // has two channels. A mono second bus on a stereo engine bus is refused, and so is stereo
        // on a mono one.
        if (speakers != channels && !(i == 0 && speakers == 1 && channels == 2)) return false;
        if (i < static_cast<int32>(buses.size()))
            if (auto* audio = FCast<AudioBus>(buses[i].get())) audio->setArrangement(arrangements[i]);
    }
    return true;
}

tresult PLUGIN_API GenericVst3Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                            SpeakerArrangement* outputs, int32 numOuts) {
    return Guarded<tresult>("GenericVst3Processor::setBusArrangements", kInternalError, [&] {
        // The host may name fewer buses than the engine has, and the others keep their
        // arrangement; naming more is refused. A null array is accepted only with a count of 0.
        if (numIns < 0 || numOuts < 0 || numIns > static_cast<int32>(inputDescriptions_.size()) ||
            numOuts > static_cast<int32>(outputDescriptions_.size()) || (numIns > 0 && !inputs) ||
            (numOuts > 0 && !outputs))
            return kResultFalse;
        if (!SetArrangements(inputs, numIns, inputDescriptions_, audioInputs_)) return kResultFalse;
        if (!SetArrangements(outputs, numOuts, outputDescriptions_, audioOutputs_)) return kResultFalse;
        // The descriptions change only after both directions have been accepted.
        for (int direction = 0; direction < 2; ++direction) {
            SpeakerArrangement* arrangements = direction == 0 ? inputs : outputs;
            const int32 count = direction == 0 ? numIns : numOuts;
            auto& descriptions = direction == 0 ? inputDescriptions_ : outputDescriptions_;
            for (int32 i = 0; i < count; ++i) {
                const int speakers = std::popcount(static_cast<uint64_t>(arrangements[i]));
                // The channels field keeps the engine's own count, while arrangement records what
                // the host chose: a mono host on a stereo first bus leaves channels at 2 and sets
                // arrangement to 1. More than two speakers are reported, and the former
                // arrangement stays.
                if (speakers <= 2) descriptions[i].arrangement = speakers == 0 ? 1 : speakers;
                else
                    std::fprintf(stderr, "GenericVst3Processor::setBusArrangements: host %s fixme.\n",
                                 direction == 0 ? "input" : "output");
            }
        }
        return kResultOk;
    });
}

// Answers from the descriptions, not from the bus objects; an arrangement other than 1 is given as
// stereo.
tresult PLUGIN_API GenericVst3Processor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    const auto* descriptions = dir == kInput ? &inputDescriptions_ : dir == kOutput ? &outputDescriptions_ : nullptr;
    if (!descriptions || index < 0 || index >= static_cast<int32>(descriptions->size())) return kInvalidArgument;
    arr = (*descriptions)[index].arrangement == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    return kResultOk;
}

// ---- processing set-up --------------------------------------------------------------------------

tresult PLUGIN_API GenericVst3Processor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API GenericVst3Processor::getLatencySamples() {
    // The engine's delay is a signed number, and a negative one would turn into a huge latency if
    // it were cast directly.
    return engine_ && engine_->initialDelay > 0 ? static_cast<uint32>(engine_->initialDelay) : 0;
}

// Only records the set-up. The sample rate and the block length take effect at the next
// setActive(true), where Activate sends the rate to the engine and sizes the scratch buffers.
tresult PLUGIN_API GenericVst3Processor::setupProcessing(ProcessSetup& setup) {
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    sampleSize_ = setup.symbolicSampleSize;
    maxBlockSize_ = setup.maxSamplesPerBlock;
    conversation_.Setup(setup.processMode, setup.sampleRate);
    return kResultOk;
}

// Body of setActive. A deactivation is announced to the conversation before anything else changes.
// The scratch size is the host's longest block held within two limits: a shorter block still gets
// kInitialBufferFrames, a longer one no more than kMostScratchFrames.
tresult GenericVst3Processor::Activate(TBool state) {
    if (!state) conversation_.Deactivating();
    const Vst3Conversation::QuietCall quiet(conversation_);
    // The host's longest block, from setupProcessing, has its scratch before
    // the first block: a block allocates nothing (see ProcessBlock).
    if (state) SizeBlockScratch(static_cast<size_t>(std::clamp<int32>(maxBlockSize_, kInitialBufferFrames,
                                                                      kMostScratchFrames)));
    if (!engine_) return kResultOk;
    if (state) {
        // The rate goes into the time info and to the engine before the mains are switched on, so
        // the engine starts up with the rate it will run at.
        timeInfo_.sampleRate = conversation_.SampleRate();
        Dispatch(engine_, vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(conversation_.SampleRate()));
        Dispatch(engine_, vst2::effMainsChanged, 0, 1);
    } else {
        Dispatch(engine_, vst2::effMainsChanged, 0, 0);
    }
    return kResultOk;
}

uint32 PLUGIN_API GenericVst3Processor::getProcessContextRequirements() {
    using R = IProcessContextRequirements;
    // Tells the host which fields of the process context to supply. Processing code that comes to
    // read another field needs its flag here, or the host may leave that field unset.
    return R::kNeedSystemTime | R::kNeedContinousTimeSamples | R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic |
           R::kNeedCycleMusic | R::kNeedSamplesToNextClock | R::kNeedTempo | R::kNeedTimeSignature |
           R::kNeedTransportState;
}

// ---- edit controller --------------------------------------------------------------------------------

int32 PLUGIN_API GenericVst3Processor::getParameterCount() {
    return Guarded<int32>("GenericVst3Processor::getParameterCount", 0, [&] {
        // Like the timer's tick, a controller call gives the conversation a turn, in which
        // something waiting for the host can be sent. The methods below do the same.
        const HostTurn turn(this);
        return parameters_.getParameterCount();
    });
}

tresult PLUGIN_API GenericVst3Processor::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    return Guarded<tresult>("GenericVst3Processor::getParameterInfo", kInternalError, [&] {
        const HostTurn turn(this);
        if (paramIndex < 0 || paramIndex >= parameters_.getParameterCount()) return kResultFalse;
        Parameter* p = parameters_.getParameterByIndex(paramIndex);
        if (!p) return kResultFalse;
        info = p->getInfo();
        return kResultOk;
    });
}

tresult PLUGIN_API GenericVst3Processor::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                               String128 string) {
    return Guarded<tresult>("GenericVst3Processor::getParamStringByValue", kInternalError, [&] {
        // Emptied first, so a refused call leaves an empty text and not whatever the buffer held.
        if (string) string[0] = 0;
        const HostTurn turn(this);
        Parameter* p = parameters_.getParameter(id);
        const std::optional<double> value = CheckedNormalized(valueNormalized);
        if (!p || !string || !value) return kResultFalse;
        p->toString(*value, string);
        return kResultOk;
    });
}

tresult PLUGIN_API GenericVst3Processor::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    return Guarded<tresult>("GenericVst3Processor::getParamValueByString", kInternalError, [&] {
        const HostTurn turn(this);
        Parameter* p = parameters_.getParameter(id);
        ParamValue value = 0.0;
        // The result goes through a local variable, so a refused text leaves the host's value
        // untouched. The range test is written as a negated condition because a NaN fails both
        // comparisons and is refused as well.
        if (!p || !string || !p->fromString(string, value) || !(value >= 0.0 && value <= 1.0)) return kResultFalse;
        valueNormalized = value;
        return kResultOk;
    });
}

// Every parameter's plain value is its normalised one, and both conversions
// answer the value itself, for any identifier: a host that sends a value
// back through them (Ardour does, as a float) gets exactly what the plug-in
// sent, which is how its echo is known. No refusal can be answered here, so
// a value that is not finite is 0, which no host value can reach the engine
// as otherwise.
ParamValue PLUGIN_API GenericVst3Processor::normalizedParamToPlain(ParamID, ParamValue valueNormalized) {
    return Guarded<ParamValue>("GenericVst3Processor::normalizedParamToPlain", 0.0, [&] {
        const HostTurn turn(this);
        return std::isfinite(valueNormalized) ? valueNormalized : 0.0;
    });
}

ParamValue PLUGIN_API GenericVst3Processor::plainParamToNormalized(ParamID, ParamValue plainValue) {
    return Guarded<ParamValue>("GenericVst3Processor::plainParamToNormalized", 0.0, [&] {
        const HostTurn turn(this);
        return std::isfinite(plainValue) ? plainValue : 0.0;
    });
}

// Slot of a MIDI controller or the program change in mappedValues_, or -1. With 100 engine
// parameters and 2080 controllers, identifier 100 gives slot 0, 2180 (the program change) gives
// 2080, and 2181 (the bypass) gives -1. The upper bound is inclusive, so the array needs one slot
// more than there are controllers. Testing id >= n first keeps the unsigned subtraction from
// wrapping.
int GenericVst3Processor::MappedSlot(ParamID id) const {
    const auto n = static_cast<ParamID>(engineParameterCount_);
    return engine_ && id >= n && id - n <= static_cast<ParamID>(kMidiParameterCount) ? static_cast<int>(id - n) : -1;
}

ParamValue PLUGIN_API GenericVst3Processor::getParamNormalized(ParamID id) {
    return Guarded<ParamValue>("GenericVst3Processor::getParamNormalized", 0.0, [&] {
        const HostTurn turn(this);
        if (IsEngineParameter(id)) {
            // The engine is asked directly, because it can change a value by itself and the
            // parameter object's copy would then be out of date.
            const float value = engine_->getParameter(engine_, id);
            // What a restart of ours reads is told the host: it takes it as
            // its own value, and may send it back.
            conversation_.ValueRead(static_cast<int>(id), value);
            return static_cast<ParamValue>(value);
        }
        // Each slot stands alone and publishes no other data, so a relaxed load is enough.
        if (const int slot = MappedSlot(id); slot >= 0)
            return static_cast<ParamValue>(mappedValues_[slot].load(std::memory_order_relaxed));
        // What remains is the bypass, read from its parameter object; an unknown identifier gives
        // 0.
        Parameter* p = parameters_.getParameter(id);
        return p ? p->getNormalized() : 0.0;
    });
}

tresult PLUGIN_API GenericVst3Processor::setParamNormalized(ParamID id, ParamValue value) {
    return Guarded<tresult>("GenericVst3Processor::setParamNormalized", kInternalError, [&] {
        const std::optional<double> taken = CheckedNormalized(value);
        // An engine value is judged before the turn this call gives sends
        // anything (HostConversation::JudgeCall), and taken after it.
        const bool engineValue = taken && IsEngineParameter(id);
        const auto judgement =
            engineValue ? conversation_.JudgeCall(static_cast<int>(id), *taken) : Vst3Conversation::CallJudgement{};
        const HostTurn turn(this);
        Parameter* p = parameters_.getParameter(id);
        if (!p || !taken) return kResultFalse;
        if (engineValue) {
            // The write is passed in as a function, so it runs under TakeCall together with the
            // judgement made before the turn. The parameter's setNormalized writes the engine's
            // value as well as its own copy.
            conversation_.TakeCall(static_cast<int>(id), *taken, judgement, [&] { p->setNormalized(*taken); });
            return kResultOk;
        }
        // The parameter object comes first, as the slot takes the value read back from it, within
        // the limits the object applies. getParamNormalized answers from the slot, so leaving it
        // out would give the host an old value.
        p->setNormalized(*taken);
        if (const int slot = MappedSlot(id); slot >= 0)
            mappedValues_[slot].store(static_cast<float>(p->getNormalized()), std::memory_order_relaxed);
        return kResultOk;
    });
}

tresult PLUGIN_API GenericVst3Processor::setComponentHandler(IComponentHandler* handler) {
    return Guarded<tresult>("GenericVst3Processor::setComponentHandler", kInternalError, [&] {
        // A new handler is one of the places a run loop can come from, so the search is repeated
        // when SetHandler answers true.
        if (conversation_.SetHandler(handler)) LookForRunLoop();
        return kResultOk;
    });
}

IPlugView* PLUGIN_API GenericVst3Processor::createView(FIDString name) {
    return Guarded<IPlugView*>("GenericVst3Processor::createView", nullptr, [&]() -> IPlugView* {
        const HostTurn turn(this);
        LookForRunLoop();
        if (!name || std::strcmp(name, ViewType::kEditor) != 0 || !engine_ ||
            !(engine_->flags & vst2::effFlagsHasEditor))
            return nullptr;
        // The reference the view is created with goes to the host, which releases it; currentView_
        // remembers the latest view.
        currentView_ = new GenericVst3View(this);
        return currentView_;
    });
}

// ---- MIDI mapping, units, NKS ----------------------------------------------------------------------------

tresult PLUGIN_API GenericVst3Processor::getMidiControllerAssignment(int32, int16 channel, CtrlNumber midiControllerNumber,
                                                                     ParamID& id) {
    // The bus index is ignored. The identifier follows the order in which Open adds the
    // controllers: with 100 engine parameters and 130 controllers per channel, controller 7 on
    // channel 2 (counted from 0) is 100 + 260 + 7 = 367.
    if (channel < 0 || channel >= kMidiChannels || midiControllerNumber < 0 ||
        midiControllerNumber >= kControllersPerChannel)
        return kResultFalse;
    id = static_cast<ParamID>(engineParameterCount_ + kControllersPerChannel * channel + midiControllerNumber);
    return kResultTrue;
}

tresult PLUGIN_API GenericVst3Processor::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    return Guarded<tresult>("GenericVst3Processor::getUnitInfo", kInternalError, [&] {
        std::memset(&info, 0, sizeof info);
        if (unitIndex != 0) return kResultFalse;
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        Utf8ToUtf16("Root", info.name, 128);
        // Ties the root unit to the one program list, which getProgramListInfo describes and
        // getProgramName names under the same identifier.
        info.programListId = kProgramListId;
        return kResultOk;
    });
}

tresult PLUGIN_API GenericVst3Processor::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    return Guarded<tresult>("GenericVst3Processor::getProgramListInfo", kInternalError, [&] {
        std::memset(&info, 0, sizeof info);
        if (listIndex != 0) return kResultFalse;
        info.id = kProgramListId;
        Utf8ToUtf16("Factory Programs", info.name, 128);
        // Must agree with getProgramName, which accepts index 0 alone.
        info.programCount = 1;
        return kResultOk;
    });
}

// The list's one program is named as the engine names it, so both formats
// say the same. This wrapper used to refuse the name: a list that declares a
// program and refuses its name is a wrong answer, on which hosts listed the
// program-change parameter's 129 steps as programs instead (Ardour 7.3).
tresult PLUGIN_API GenericVst3Processor::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
    return Guarded<tresult>("GenericVst3Processor::getProgramName", kInternalError, [&] {
        if (!name || listId != kProgramListId || programIndex != 0) return kResultFalse;
        // Zeroed, so an engine that answers 1 without writing a name is noticed by its empty text.
        // Without an engine Dispatch answers 0, and the default name is used too.
        char text[vst2::kVstMaxProgNameLen + 1] = {};
        // An engine that gives no name still has its one program.
        if (Dispatch(engine_, vst2::effGetProgramNameIndexed, programIndex, -1, text) != 1 || !text[0])
            std::snprintf(text, sizeof text, "Default");
        Utf8ToUtf16(text, name, 128);
        return kResultOk;
    });
}

tresult PLUGIN_API GenericVst3Processor::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                                      UnitID& unitId) {
    // Only channel 0 of the one event input belongs to the root unit; for other buses and channels
    // the host is told that there is no unit.
    if (type == kEvent && dir == kInput && busIndex == 0 && channel == 0) {
        unitId = kRootUnitId;
        return kResultOk;
    }
    return kResultFalse;
}

intptr_t PLUGIN_API GenericVst3Processor::vendorSpecific(int32 index, intptr_t value, void* ptr, float opt) {
    return Guarded<intptr_t>("GenericVst3Processor::vendorSpecific", 0, [&] {
        // Passed on unchanged, with the engine's answer returned as it is. Before initialisation
        // and after termination the answer is 0.
        return Dispatch(engine_, vst2::effVendorSpecific, index, value, ptr, opt);
    });
}

}  // namespace qvn
