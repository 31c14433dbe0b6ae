#pragma once
// qvn::GenericVst3Processor: the whole VST 3 plug-in in one object. It is at
// once the component, the audio processor and the edit controller (a
// single-component plug-in), owns one engine instance (the AEffect of the
// shared engine library, made through the wrapper's SharedEngineLoader) and
// turns every VST 3 call into the engine's VST 2.4 calls:
//   initialize/terminate   -> engine created, opened, its buses and parameters published / closed
//   process                -> notes, MIDI-mapped parameters and program changes as VstMidiEvents,
//                             engine parameters as setParameter, the host's transport as VstTimeInfo,
//                             bus buffers as processReplacing's channel lists
//   getState/setState      -> the engine's chunk (plus VST 2 bank import)
//   createView             -> qvn::GenericVst3View around the engine's editor
// The engine talks back through vst3WrapperAudioMaster (automation, resize,
// time, host name), which finds this object through the engine's resvd1.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <base/source/fobject.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/vst/vstbus.h>
#include <public.sdk/source/vst/vstparameters.h>

#include "platform/interface_guard.h"
#include "platform/nks/nks_vst3.h"
#include "platform/vst2/aeffect.h"
#include "platform/waiting_refresh.h"
#include "product_common/vendor_queries.h"
#include "wrappers/vst3/host_conversation.h"
#include "wrappers/vst3/vst3_fobject.h"

namespace qvn {

class GenericVst3View;

// The one class of the factory. Its identifier follows the convention that
// lets hosts replace the VST 2 plug-in by this one: "VST", the engine's VST 2
// unique ID ('Z6UV') and the first nine characters of the lower-case product
// name, "velmora x".
inline constexpr const char* kVst3ClassIdString = "5653545A36555676656C6D6F72612078";
inline constexpr const char* kVst3ProductName = "Velmora XJ-3";
inline constexpr const char* kVst3Vendor = "Quorvane";
inline constexpr const char* kSharedEngineFileName = "Velmora XJ-3 Shared.bin";

// The host context a factory was given (IPluginFactory3::setHostContext),
// held until the module's last exit; null when none was given. The host's
// interface thread.
Steinberg::FUnknown* FactoryHostContext();
// Keeps `context` (a reference is taken) and answers the one it replaces,
// whose reference passes to the caller.
Steinberg::FUnknown* ExchangeFactoryHostContext(Steinberg::FUnknown* context);

// The engine instance's audioMaster callback.
vst2::VstIntPtr vst3WrapperAudioMaster(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                       vst2::VstIntPtr value, void* ptr, float opt);

// One engine parameter mirrored as a VST 3 parameter. Its texts are the
// engine's: toString the engine's display of the value asked about (the
// parameter is not moved), fromString the engine's reading of a typed text
// (the editor's value field's), never the SDK's number taken as the
// normalised value.
class GenericVst3Parameter : public Steinberg::Vst::Parameter {
public:
    GenericVst3Parameter(vst2::AEffect* engine, Steinberg::int32 flags, Steinberg::Vst::ParamID id,
                         const char* name, float defaultValue);
    bool setNormalized(Steinberg::Vst::ParamValue value) override;
    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;

private:
    vst2::AEffect* engine_;
};

// A parameter of the wrapper's own, not the engine's: the mapped MIDI
// controllers ("Internal MIDI"), the program change and the bypass. Its value
// is the normalised value itself, shown with four decimals (the bypass "On"
// or "Off") and read back from a number, in the classic notation whatever
// the host's locale; never through the SDK's conversions, which throw at a
// lone surrogate and write past the field for a large value.
class WrapperVst3Parameter : public Steinberg::Vst::Parameter {
public:
    WrapperVst3Parameter(const Steinberg::Vst::TChar* title, Steinberg::Vst::ParamID id, Steinberg::int32 stepCount,
                         Steinberg::int32 flags);
    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;
};

// IComponent and IEditController both name their state calls setState and
// getState; these two layers give each interface's pair its own name.
class Vst3ComponentStateCalls : public Steinberg::Vst::IComponent {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final {
        return Guarded<Steinberg::tresult>("GenericVst3Processor::setState", Steinberg::kInternalError,
                                           [&] { return setComponentStream(state); });
    }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final {
        return Guarded<Steinberg::tresult>("GenericVst3Processor::getState", Steinberg::kInternalError,
                                           [&] { return getComponentStream(state); });
    }
    virtual Steinberg::tresult setComponentStream(Steinberg::IBStream* state) = 0;
    virtual Steinberg::tresult getComponentStream(Steinberg::IBStream* state) = 0;
};

class Vst3ControllerStateCalls : public Steinberg::Vst::IEditController {
public:
    // The controller keeps no state of its own: the component's covers everything.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) final { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) final { return Steinberg::kNotImplemented; }
};

// The engine's values as the conversation with the host sees them (see
// host_conversation.h): the engine instance's parameters, its learned-move
// counts (kLearnedMovesQuery) and its idle.
struct Vst3EngineValues {
    vst2::AEffect* engine = nullptr;
    int count = 0;
    bool Live() const { return engine != nullptr; }
    int Count() const { return count; }
    float Get(int p) const { return engine->getParameter(engine, p); }
    void Set(int p, float v) const { engine->setParameter(engine, p, v); }
    bool LearnedCounts(uint32_t* counts) const {
        return engine->dispatcher(engine, vst2::effVendorSpecific, kLearnedMovesQuery, count, counts, 0.0f) == 1;
    }
    void Idle() const;
};
using Vst3Conversation = HostConversation<Vst3EngineValues>;

class GenericVst3Processor : public Steinberg::FObject,
                             public Vst3ControllerStateCalls,
                             public Vst3ComponentStateCalls,
                             public Steinberg::Vst::IAudioProcessor,
                             public Steinberg::Vst::IProcessContextRequirements,
                             public Steinberg::Vst::IMidiMapping,
                             public Steinberg::Vst::IUnitInfo,
                             public nks::INKS1Plugin {
public:
    static constexpr int kMaxEvents = 10000;
    static constexpr int kMaxChannels = 16;
    static constexpr int kInitialBufferFrames = 4096;
    // The most frames the scratch buffers are made for at activation, whatever
    // larger block a host declares (about 22 s at 48 kHz).
    static constexpr int kMostScratchFrames = 1 << 20;
    static constexpr int kMidiChannels = 16;
    static constexpr int kControllersPerChannel = 130;  // 128 controllers, channel pressure, pitch bend
    static constexpr int kMidiParameterCount = kMidiChannels * kControllersPerChannel;
    static constexpr Steinberg::Vst::UnitID kProgramListId = 1000;

    struct BusDescription {
        std::string name;
        Steinberg::int32 channels = 2;
        Steinberg::int32 arrangement = 2;  // 1 mono, 2 stereo, as the host last set it
    };

    GenericVst3Processor();
    ~GenericVst3Processor() override;

    // ---- FUnknown / FObject ---------------------------------------------------------
    QVN_FOBJECT_METHODS("QVNGenericVst3Processor")
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

    // ---- IPluginBase ------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // ---- IComponent ---------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode) override { return Steinberg::kNotImplemented; }
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo&, Steinberg::Vst::RoutingInfo&) override {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult setComponentStream(Steinberg::IBStream* state) override;
    Steinberg::tresult getComponentStream(Steinberg::IBStream* state) override;

    // ---- IAudioProcessor ------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override { return Steinberg::Vst::kInfiniteTail; }

    // ---- IProcessContextRequirements ------------------------------------------------------
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // ---- IEditController --------------------------------------------------------------------
    // The component's state the host gives the controller after it loaded
    // it (see vst3_state.cpp).
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // ---- IMidiMapping -------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    // ---- IUnitInfo ------------------------------------------------------------------------------
    Steinberg::int32 PLUGIN_API getUnitCount() override { return 1; }
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override { return 1; }
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID, Steinberg::int32, Steinberg::Vst::CString,
                                                 Steinberg::Vst::String128) override {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID, Steinberg::int32) override {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID, Steinberg::int32, Steinberg::int16,
                                                      Steinberg::Vst::String128) override {
        return Steinberg::kNotImplemented;
    }
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override { return selectedUnit_; }
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID id) override {
        selectedUnit_ = id;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32, Steinberg::int32, Steinberg::IBStream*) override {
        return Steinberg::kNotImplemented;
    }

    // ---- nks::INKS1Plugin ------------------------------------------------------------------------
    intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* ptr, float opt) override;

    // ---- for the audioMaster callback and the view ---------------------------------------------
    vst2::AEffect* Engine() const { return engine_; }
    vst2::VstTimeInfo* TimeInfo() { return &timeInfo_; }
    Steinberg::int32 ProcessMode() const { return conversation_.ProcessMode(); }
    const std::string& HostName() const { return hostName_; }
    nks::INKS1HostCallback* HostNks() const { return hostNks_; }
    GenericVst3View* CurrentView() const { return currentView_; }
    void ForgetView(GenericVst3View* view) {
        if (currentView_ == view) currentView_ = nullptr;
    }
    // The processor whose engine is being made on this thread (the engine's
    // constructor calls back before resvd1 is set).
    static GenericVst3Processor* BeingInitialised();
    // The conversation with the host (host_conversation.h): the engine's
    // edits and refreshes (the audioMaster callback), the view's ticks.
    Vst3Conversation& Conversation() { return conversation_; }

    // One of the host's calls on which the plug-in may call the host: a call
    // of the edit controller or of the view, or a tick of the host's run
    // loop, on a thread that has not run a block and, once a timer is
    // registered on a run loop of the host's (the processor's or the
    // view's), on the thread its ticks name alone, none before the first
    // tick (see HostConversation::OnHostTurn): a host calls the edit
    // controller from other threads too (Ardour converts a value from its
    // butler thread at a transport stop, and on the thread that runs the
    // block in every cycle in which a lane plays, which may be a worker that
    // has not rendered this plug-in yet), where its handler must not be
    // called. For the call's length the thread is marked: the engine's edits
    // made on it (the editor runs inside the view's tick) go to the host's
    // component handler at once. On entry what waits for the host goes out,
    // in this order (HostConversation::SendWaiting): a learned controller's
    // moves, then the engine's turn (effIdle: a VST 2.4 plug-in takes only
    // its host's interface calls as turns, and this one has no effect of its
    // own), with which it sends a display refresh that waits, then a restart
    // the engine asked for, here or elsewhere, and the notice that the
    // project changed. Nothing goes out while one of the
    // host's held calls is under way (QuietCall), nor from inside a call of
    // the plug-in's to the host (a restart, where the host reads every value
    // again, each read a call; an edit). Its end is known to the told values.
    class HostTurn : public Vst3Conversation::Turn {
    public:
        explicit HostTurn(GenericVst3Processor* processor)
            : Vst3Conversation::Turn(processor ? &processor->conversation_ : nullptr) {}
    };

    // Asks the host context, the component handler and the factory's host
    // context for a run loop, if none was found yet: a host may offer it only
    // once it has built the plug-in's window (Ardour 7.3 and 8.0-8.6 answer
    // from the handler then), so a view asks again at createView, setFrame
    // and attached.
    void LookForRunLoop();

private:
    // The bodies of initialize, terminate, setActive and process, which run
    // them inside their exception guard.
    Steinberg::tresult Open(Steinberg::FUnknown* context);
    Steinberg::tresult Close();
    Steinberg::tresult Activate(Steinberg::TBool state);
    Steinberg::tresult ProcessBlock(Steinberg::Vst::ProcessData& data);
    Steinberg::Vst::BusList* GetBusList(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);
    void ReadEngineBuses();
    bool IsEngineParameter(Steinberg::Vst::ParamID id) const {
        return engine_ && id < static_cast<Steinberg::Vst::ParamID>(engineParameterCount_);
    }
    // The slot of a MIDI-mapped or program-change identifier in
    // mappedValues_, or -1 for any other identifier.
    int MappedSlot(Steinberg::Vst::ParamID id) const;
    void AddMidiEvent(Steinberg::int32 offset, Steinberg::int32 flags, unsigned char status, unsigned char data1,
                      unsigned char data2, Steinberg::int32 noteLength, char noteOffVelocity);
    void ReadProcessContext(const Steinberg::Vst::ProcessContext& context, Steinberg::int32 numSamples);
    // Makes the scratch buffers (a missing channel's, the mono fold's) hold
    // blocks of `frames`; never shrinks them.
    void SizeBlockScratch(size_t frames);
    void ReadInputEvents(Steinberg::Vst::IEventList& events);
    // A MIDI-mapped or program-change point as its MIDI event.
    void AddMappedMidiEvent(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
    void ReadParameterChanges(Steinberg::Vst::IParameterChanges& changes, uint32_t block);
    bool SetArrangements(Steinberg::Vst::SpeakerArrangement* arrangements, Steinberg::int32 count,
                         std::vector<BusDescription>& descriptions, Steinberg::Vst::BusList& buses);

    // process set-up (the mode and the rate are the conversation's: Vst3Conversation::Setup)
    Steinberg::int32 sampleSize_ = Steinberg::Vst::kSample32;
    Steinberg::int32 maxBlockSize_ = 1024;

    Steinberg::Vst::BusList audioInputs_{Steinberg::Vst::kAudio, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList audioOutputs_{Steinberg::Vst::kAudio, Steinberg::Vst::kOutput};
    Steinberg::Vst::BusList eventInputs_{Steinberg::Vst::kEvent, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList eventOutputs_{Steinberg::Vst::kEvent, Steinberg::Vst::kOutput};
    Steinberg::Vst::UnitID selectedUnit_ = Steinberg::Vst::kRootUnitId;
    nks::INKS1HostCallback* hostNks_ = nullptr;
    vst2::AEffect* engine_ = nullptr;
    vst2::VstTimeInfo timeInfo_{};

    // The event block: pointer i always refers to record i.
    struct EventBlock {
        vst2::VstInt32 numEvents;
        vst2::VstIntPtr reserved;
        vst2::VstEvent* events[kMaxEvents];
    };
    EventBlock* eventBlock_ = nullptr;
    std::vector<vst2::VstMidiEvent> midiEvents_;
    std::vector<vst2::VstMidiEvent> midiScratch_;  // for the stable sort by frame

    std::string hostName_;
    GenericVst3View* currentView_ = nullptr;
    std::vector<BusDescription> inputDescriptions_;
    std::vector<BusDescription> outputDescriptions_;
    std::vector<float> monoFold_, spareOutput_, silentInput_;
    bool isSynth_ = false;
    bool receivesMidi_ = false;
    Steinberg::int32 engineParameterCount_ = 0;
    Steinberg::int32 programChangeId_ = -1;
    Steinberg::int32 bypassId_ = -1;
    Steinberg::FUnknown* hostContext_ = nullptr;
    Steinberg::Vst::ParameterContainer parameters_;
    // The value the host last gave each "Internal MIDI" parameter and
    // "ProgramChange", through process or setParamNormalized: what
    // getParamNormalized answers, so a host that reads them back (after a
    // refresh) finds what it sent, and sends no controller of 0 in return.
    // Written on the audio thread, read on the interface thread.
    std::array<std::atomic<float>, kMidiParameterCount + 1> mappedValues_{};
    Vst3Conversation conversation_;

    // The host's turn on its run loop: a timer when the host context or the
    // component handler offers a run loop.
    class RefreshTimer;
    void FindRunLoop(Steinberg::FUnknown* offerer);
    void StopRefreshTimer();

    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
    RefreshTimer* refreshTimer_ = nullptr;
};

// Framing of the state stream: reads a VST 2 bank chunk ('FBCh' / 'FxBk') of
// `available` bytes and hands its data to the engine. 0 on success, 1 when
// the chunk is refused or the engine rejects it.
int loadFxChunk(vst2::AEffect* engine, const unsigned char* chunk, size_t available);

}  // namespace qvn
