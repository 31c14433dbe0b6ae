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
#include "wrappers/vst3/project_change_notice.h"
#include "wrappers/vst3/told_values.h"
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

// The module's last exit: the threads this load of the module knew as audio
// threads are known no more (the library may stay loaded for the next).
void EndModuleLoad();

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
    Steinberg::int32 ProcessMode() const { return processMode_; }
    const std::string& HostName() const { return hostName_; }
    // The host's component handler, held for as long as the caller keeps the
    // pointer: the host may replace it (setComponentHandler) on its own
    // thread while a call of ours is under way. Not for the audio thread (a
    // small lock).
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> ComponentHandler() const;
    nks::INKS1HostCallback* HostNks() const { return hostNks_; }
    GenericVst3View* CurrentView() const { return currentView_; }
    void ForgetView(GenericVst3View* view) {
        if (currentView_ == view) currentView_ = nullptr;
    }
    // The processor whose engine is being made on this thread (the engine's
    // constructor calls back before resvd1 is set).
    static GenericVst3Processor* BeingInitialised();

    Steinberg::IPtr<Steinberg::Vst::IComponentHandler2> ComponentHandler2() const;

    // One of the host's calls on which the plug-in may call the host: a call
    // of the edit controller or of the view, or a tick of the host's run
    // loop, on a thread that has not run a block and, once a timer is
    // registered on a run loop of the host's (the processor's or the
    // view's), on the thread its ticks name alone, none before the first
    // tick (see OnHostTurn): a host calls the edit controller from other
    // threads too (Ardour converts a value from its butler thread at a
    // transport stop, and on the thread that runs the block in every cycle
    // in which a lane plays, which may be a worker that has not rendered
    // this plug-in yet), where its handler must not be called. For the
    // call's length the thread is marked (OnHostTurn): the engine's edits
    // made on it (the editor runs inside the view's tick) go to the host's
    // component handler at once. On entry the engine gets its turn (effIdle: a VST 2.4 plug-in
    // takes only its host's interface calls as turns, and this one has no
    // effect of its own), with which it sends a display refresh that waits,
    // and what waits for the host goes out: a learned controller's moves
    // (SendGestures), a restart the engine asked for elsewhere, the notice
    // that the project changed. Nothing goes out while one of the host's
    // held calls is under way (see QuietCall), nor from inside a call of the
    // plug-in's to the host (InHostCall: a restart, where the host reads
    // every value again, each read a call; an edit).
    class HostTurn {
    public:
        explicit HostTurn(GenericVst3Processor* processor);
        // The call's end is known to the told values (ToldValues::HostCallEnded).
        ~HostTurn();
        HostTurn(const HostTurn&) = delete;
        HostTurn& operator=(const HostTurn&) = delete;

    private:
        // Counts the turn for the object's life, also when what goes out on
        // entry throws (a host's call may): the member is already made then.
        struct Count {
            Count();
            ~Count();
        } count_;
        // Set when the call is one on the host's interface thread.
        GenericVst3Processor* onInterfaceThread_ = nullptr;
    };
    // Whether this thread is in one of the host's turns for this instance:
    // inside a HostTurn, on a thread that has not rendered a block, and the
    // thread of the ticks once one has named it; before that, no thread
    // while a tick is awaited (TickAwaited: a timer registered within
    // kNoTurnFor), any thread where none is (no run loop offered, or a
    // timer that has not ticked within kNoTurnFor of its registration).
    bool OnHostTurn() const;
    // A tick of the host's run loop on this thread (the processor's timer, a
    // view's): the thread of the host's turns from now on.
    void Ticked();

    // A turn of the host's run loop exists for this instance: a timer of the
    // processor's on a run loop of the host context's or the component
    // handler's, or a view's tick on its frame's run loop. Only then, and
    // once a tick has come and while one came lately (TurnsExpected), does a
    // learned controller's move wait for a turn that sends it as an edit (see
    // LearnedGesture); otherwise the blocks report it. A view tells when its
    // tick starts and stops.
    void ViewTicks(bool ticking);
    // Asks the host context, the component handler and the factory's host
    // context for a run loop, if none was found yet: a host may offer it only
    // once it has built the plug-in's window (Ardour 7.3 and 8.0-8.6 answer
    // from the handler then), so a view asks again at createView, setFrame
    // and attached.
    void LookForRunLoop();

    // The engine's display refresh (its values changed without the host being
    // told), the engine's audioMasterUpdateDisplay: restartComponent
    // (kParamValuesChanged) at once in one of the host's turns, otherwise at
    // the host's next turn; never on the engine's controller thread or an
    // audio thread, where a host that reads every value again would do so
    // on a thread it does not expect (Ardour 7.3 crashes there). A host that
    // makes no turn still keeps the moved values, which the blocks report
    // (ReportEngineChanges), and hears that its project changed: from the
    // notice's own thread (ProjectChangeNotice), which leaves it to the next
    // tick while one is awaited (TickAwaited: a refresh inside the host's
    // own setState is no turn, and the thread of the ticks alone calls the
    // handler). Always taken (1): the wrapper keeps what waits.
    vst2::VstIntPtr RefreshParameterValues();
    // The engine's edit of a parameter (begin, automate, end): to the host's
    // component handler in one of the host's turns; elsewhere the host gets
    // the value through the blocks and the project's change notice (sent as
    // RefreshParameterValues says).
    enum class Edit { kBegin, kPerform, kEnd };
    void EngineEdit(Edit edit, vst2::VstInt32 index, float value);

    // How long a learned controller's parameter rests before the gesture of
    // its move ends (endEdit): a shorter pause stays one gesture, a longer
    // one makes two.
    static constexpr std::chrono::milliseconds kGestureRest{300};
    // A host whose run loop has given no turn for this long (it renders on
    // the loop's own thread, or its timer never fires) gives none: the
    // blocks report a learned move at once, as for a host with no run loop;
    // a timer that has not ticked this long after its registration leaves
    // the host's calls on any of its threads turns, as where none is offered.
    static constexpr std::chrono::milliseconds kNoTurnFor{1000};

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
    // The host's setParamNormalized(p, x) is its answer to a tell, not to be
    // applied (ToldValues::AnswersCall; a learned move the blocks have not
    // seen yet counts as the engine's own).
    bool AnswersCall(int p, double x) const;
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
    void ReadParameterChanges(Steinberg::Vst::IParameterChanges& changes, uint32_t block);
    bool SetArrangements(Steinberg::Vst::SpeakerArrangement* arrangements, Steinberg::int32 count,
                         std::vector<BusDescription>& descriptions, Steinberg::Vst::BusList& buses);

    // process set-up
    Steinberg::int32 processMode_ = Steinberg::Vst::kRealtime;
    Steinberg::int32 sampleSize_ = Steinberg::Vst::kSample32;
    Steinberg::int32 maxBlockSize_ = 1024;
    double sampleRate_ = 44100.0;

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
    // Replaced by the host's thread, read by any other: under handlerMutex_,
    // and each caller keeps its own reference for its call.
    mutable std::mutex handlerMutex_;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> componentHandler_;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler2> componentHandler2_;
    // Sets the handlers (null for none); the old ones are released after the lock.
    void ReplaceComponentHandler(Steinberg::Vst::IComponentHandler* handler);

    // The host's turn on its run loop: a timer when the host context or the
    // component handler offers a run loop.
    class RefreshTimer;
    void FindRunLoop(Steinberg::FUnknown* offerer);
    void StopRefreshTimer();
    // In one of the host's turns: restartComponent(kParamValuesChanged), for
    // an engine value the host's own value does not hold and no edit of the
    // plug-in's will tell (ToldValues::Holds): a state or preset loaded, a
    // program change, a script's move; never for a learned move the edits
    // tell (a restart walks every parameter, and Ardour holds its process
    // lock meanwhile: its blocks skip whole cycles).
    void RestartForValues();
    // The engine holds a learned move on p that edits will tell: marked,
    // in a gesture, or made since the last block read the counts (any
    // thread; `counts` the engine's counts read now, or empty).
    bool LearnedMoveToTell(int p, const std::vector<uint32_t>& counts) const;
    // The engine's learned-move counts now, read on the host's thread
    // (empty for an engine that cannot tell them).
    std::vector<uint32_t> LearnedCountsNow() const;
    // A learned move on p made since the last block read the counts
    // (`counts` from LearnedCountsNow).
    bool LearnedSinceLastBlock(int p, const std::vector<uint32_t>& counts) const;
    // A learned move on p made since `counts` were read (LearnedCountsNow).
    bool LearnedSinceLook(int p, const std::vector<uint32_t>& counts) const;

    // A learned controller's moves as the host's own edits. Hosts keep their
    // own value of each parameter beside the copy they compare a restart
    // with (Ardour: its control, what its lanes record and what it saves);
    // a restart or a block's output change reaches only the copy in some
    // (Ardour takes output changes silently into it, so the restart that
    // follows finds nothing to tell), and a lane in Touch, Latch or Write
    // then records the old value over the move, or a value nobody set. So,
    // where the host gives the plug-in turns on its run loop, a move the
    // engine made from a learned controller goes to the host as one gesture
    // per movement, on that loop's thread: beginEdit, performEdit with the
    // engine's newest value at each turn while it moves, and, once it has
    // rested kGestureRest, performEdit with the value read then and endEdit.
    // The VST 2.4 plug-in keeps its display refresh (a plug-in's edit of a
    // lane in Touch crashes Ardour 7.3 there). Program changes and states
    // stay on the restart path, and what the host sent never comes back as
    // an edit. The host's answers to these edits are known by told_.
    struct LearnedGesture {
        // Set by a block that found a learned move the turns are to send
        // (audio thread), with the number of that block; taken by the turn
        // that sends it, cleared by a state load, a program change or a
        // script's move, setActive(false) and terminate, never by a host
        // value (Ardour's Touch and Latch lanes send theirs every block until
        // the touch begins).
        std::atomic<bool> pending{false};
        std::atomic<uint32_t> markedAt{0};
        // A turn took the mark and has not told the host yet (set before it
        // takes the mark, cleared once its edit has told the value): blocks
        // in between (the host's beginEdit may take long) still know the
        // move for the plug-in's own, not as nobody's.
        std::atomic<bool> sending{false};
        // The engine's value when a block last marked it, and whether a block
        // reported it since (audio thread only): a later block that finds the
        // value there found no new move.
        float held = 0.0f;
        bool reported = false;
        // The frames rendered since the block that marked it (audio thread
        // only): the blocks' own clock of how late the turn is.
        uint64_t framesSinceMark = 0;
        // A gesture of the plug-in's own is open: set before its beginEdit,
        // cleared before its endEdit, so a host call that throws or ends the
        // gestures from inside leaves none open twice.
        std::atomic<bool> open{false};
        // The host's interface thread only.
        bool editorOpen = false;  // the editor's own gesture on the parameter
        std::chrono::steady_clock::time_point lastMove{};
    };
    std::unique_ptr<LearnedGesture[]> gestures_;
    // What the plug-in told the host of each engine parameter, and what the
    // host owes back (see told_values.h).
    ToldValues told_;
    // The engine's learned-move counts as the block reads them (audio
    // thread), and as the last block read them (any thread reads).
    std::vector<uint32_t> learnedNow_;
    std::unique_ptr<std::atomic<uint32_t>[]> learnedSeen_;
    bool learnedQuery_ = false;
    // One gesture pass at a time: the thread whose pass is under way. A call
    // that finds one under way on another thread leaves the gestures to it,
    // and waits for nothing; one from inside it (the host ending the
    // gestures from inside a call of the pass's) is carried out.
    std::atomic<std::thread::id> passThread_{};
    // Moves on whenever the handler is replaced or the engine closed: a pass
    // that finds it moved after a host call stops (the host replaced,
    // cleared or terminated from inside it).
    std::atomic<uint32_t> handlerEpoch_{0};
    std::atomic<int> viewTicks_{0};
    std::atomic<bool> turnsAssured_{false};
    // The thread the host's run loop ticks on (none until the first tick),
    // and when the last turn on it came or turns became assured (the
    // clock's count).
    std::atomic<std::thread::id> turnThread_{};
    std::atomic<std::chrono::steady_clock::rep> lastTurn_{0};
    void UpdateTurnsAssured();
    // A tick is to be expected: turns assured, and the timer registered or a
    // turn on the ticks' thread within kNoTurnFor. Until the first tick no
    // thread is a turn then, and the notice's own thread leaves what is
    // wanted to the tick.
    bool TickAwaited() const;
    // A run loop that has turned within kNoTurnFor: a tick has named its
    // thread, and one is awaited. Only then do learned moves wait for a turn.
    bool TurnsExpected() const;
    // The host's interface thread, in a turn: what the blocks found goes out.
    void SendGestures();
    // Every open gesture ends on `handler` (the one that heard them begin):
    // kHere on the calling thread (the plug-in goes away, the handler is
    // replaced, no tick will come); kAtTheTick leaves them to the next tick
    // where a tick's thread is known and the calling thread is another
    // (setActive(false) or setState from a thread of the host's other than
    // the run loop's), and ends them here otherwise.
    enum class GestureEnd { kAtTheTick, kHere };
    void EndGestures(Steinberg::Vst::IComponentHandler* handler, GestureEnd where = GestureEnd::kAtTheTick);
    // Set where EndGestures left the gestures to the tick: the next turn's
    // pass ends every open gesture before it sends anything else.
    std::atomic<bool> endGesturesAtTick_{false};
    // Moves the blocks marked and no turn sent yet are not sent: no turn
    // will come, or a state takes their values' place.
    void ForgetLearnedMoves();
    void PerformLearned(Steinberg::Vst::IComponentHandler& handler, Steinberg::Vst::ParamID id);
    void EndGesture(Steinberg::Vst::IComponentHandler& handler, Steinberg::Vst::ParamID id);
    // A restart the engine asked for where the host could not take it: sent
    // at the host's next turn.
    std::atomic<bool> restartWaiting_{false};
    // Its own thread leaves what is wanted to the tick while one is awaited.
    ProjectChangeNotice projectChanged_{[this] { return TickAwaited(); }};

    // The engine's values as the host knows them (it set them, or heard them
    // from the plug-in), one per engine parameter; a block that finds the
    // engine holding another value reports it in the host's output
    // parameter changes (hosts that keep their own copy of the values take
    // it there, on their audio thread, without recording automation) and
    // wants the project's change notice. Written by the host's threads where
    // it sets a value and by the audio thread, relaxed: the last word is the
    // engine's value either way.
    std::unique_ptr<std::atomic<float>[]> known_;
    void KnowEngineValue(Steinberg::Vst::ParamID id);
    // The block's part, after the engine rendered it (audio thread); `block`
    // its number (ToldValues::BlockBegins).
    void ReportEngineChanges(Steinberg::Vst::ProcessData& data, uint32_t block);
    // Set at the end of a state the host loaded, with the values it left
    // (loaded_): a value the next block finds at what the state left is the
    // host's own doing, reported without the notice.
    std::atomic<bool> stateLoaded_{false};
    std::unique_ptr<std::atomic<float>[]> loaded_;
    void NoteLoadedState();

    // The host's held calls (initialize, terminate, setActive, setState,
    // getState): no restart begins while one is under way (a host that reads
    // every value again would re-enter or run beside its own activation or
    // state transfer), and no block takes the values a state load changes
    // for a move of the engine's. Counted, never waited for: the host's
    // threads never wait for a call of the plug-in's, nor the plug-in's for
    // the host's. heldCalls_ counts the calls under way, loads_ those that
    // load values (setState); loadEdges_ counts the loads' beginnings and
    // ends, so a block can tell that one came and went while it looked.
    std::atomic<int> heldCalls_{0};
    std::atomic<int> loads_{0};
    std::atomic<uint32_t> loadEdges_{0};
    // A held call that loads values (setState) marks them the host's own
    // as it ends (NoteLoadedState).
    enum class Loads { kNothing, kValues };
    class QuietCall {
    public:
        explicit QuietCall(GenericVst3Processor& p, Loads loads = Loads::kNothing) : p_(p), kind_(loads) {
            p_.heldCalls_.fetch_add(1, std::memory_order_acq_rel);
            if (kind_ == Loads::kValues) {
                p_.loads_.fetch_add(1, std::memory_order_acq_rel);
                p_.loadEdges_.fetch_add(1, std::memory_order_acq_rel);
            }
        }
        ~QuietCall() {
            if (kind_ == Loads::kValues) {
                p_.NoteLoadedState();
                p_.loadEdges_.fetch_add(1, std::memory_order_acq_rel);
                p_.loads_.fetch_sub(1, std::memory_order_acq_rel);
            }
            p_.heldCalls_.fetch_sub(1, std::memory_order_acq_rel);
        }
        QuietCall(const QuietCall&) = delete;
        QuietCall& operator=(const QuietCall&) = delete;

    private:
        GenericVst3Processor& p_;
        Loads kind_;
    };
    bool HeldCallUnderWay() const { return heldCalls_.load(std::memory_order_acquire) > 0; }
    // What waits for the host goes out (HostTurn's entry).
    void SendWaiting();
    // Marks this thread as inside a call of the plug-in's to the host's
    // handler for the object's life: the host's calls made inside it (Ardour
    // converts the value inside performEdit and reads it back inside
    // beginEdit) are no turn that sends what waits again. Set and cleared by
    // scope, so a host call that throws leaves no mark behind.
    class InHostCall {
    public:
        InHostCall();
        ~InHostCall();
        InHostCall(const InHostCall&) = delete;
        InHostCall& operator=(const InHostCall&) = delete;
    };
    // A call of the plug-in's to the host's handler: the host's own calls
    // inside it are no turn (InHostCall), and one that throws stops nothing
    // of the plug-in's (the exception ends here, with a line on stderr).
    template <class F>
    static void CallHandler(const char* what, F&& call) {
        const InHostCall inside;
        Guarded(what, std::forward<F>(call));
    }
    // process marks its thread when it renders frames: an audio thread is
    // never a turn.
    static void NoteAudioThread();
    static bool RanBlock();
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
    RefreshTimer* refreshTimer_ = nullptr;
};

// Framing of the state stream: reads a VST 2 bank chunk ('FBCh' / 'FxBk') of
// `available` bytes and hands its data to the engine. 0 on success, 1 when
// the chunk is refused or the engine rejects it.
int loadFxChunk(vst2::AEffect* engine, const unsigned char* chunk, size_t available);

}  // namespace qvn
