#pragma once
// QvnSynthController stands between the plug-in object and the synth: it owns
// the controller's Lua state (script module `synth_controller`), drives the
// synth through a QvnDSPInterface, keeps parameter values in step, publishes
// MIDI, transport, meter and load readings in DSPAtomicSlots, queues MIDI
// injected by scripts, saves and restores the state through script callbacks
// and runs the controller thread.
//
// Threads and locks. The audio thread calls Process; everything else comes
// from the host's other threads or the controller thread. Locks, all
// recursive, are always taken in this order when nested:
//     state mutex  ->  controller mutex  ->  ring mutex
// The state mutex serialises Suspend and SamplingRateChanged; the controller
// mutex guards every call into the Lua state (it is the state's
// GlobalLuaLock); the ring mutex serialises writers of the InjectedMidiRing.
// A realtime block takes none of them: it claims the synth through the safe
// word (0 free, 1 a block or Suspend holds it, 2 the control side holds it)
// and reads the ring without a lock.
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lua/lua_state.h"
#include "modular/dsp/rms_follower.h"
#include "modular/dsp/stereo_level_meter.h"
#include "modular/midi_event.h"
#include "modular/transport_info.h"
#include "platform/os.h"
#include "product_common/dsp_atomic_slots.h"
#include "modular/dsp_interface.h"
#include "product_common/injected_midi_ring.h"

class MidiLinkMap;
class QvnGUICommunicationInterface;
class QvnMultiParameterController;
class QvnParameterControllerInterface;
class SetParametersExtension;

// Seconds on the high-resolution clock: the one clock of block times,
// injected MIDI and the scripts' `timestamp`.
double GetTimestamp();

// A periodic call into the scripts (the idle tick, the safe section's
// callback) that ran past its instruction budget is paused, then tried again.
// The pause starts at kFirstPause and doubles each time the call runs past
// its budget again, up to kLongestPause; the first call that keeps its
// budget ends it. One slow moment so costs a second of ticks, while a script
// that loops on every call costs the controller thread one budget (a loop is
// stopped within about half a second) per kLongestPause once the pauses have
// grown: under 1 %.
class OverrunPause {
public:
    static constexpr double kFirstPause = 1.0;     // seconds
    static constexpr double kLongestPause = 64.0;  // seconds

    // Whether the call is made at `now` (seconds on the controller's clock).
    bool Due(double now) const { return now >= resumeAt_; }
    // After a call that ended at `now`: one that ran past its budget starts
    // the next pause, one that kept it ends the pausing.
    void Ran(bool overran, double now) {
        if (!overran) {
            pause_ = 0.0;
            resumeAt_ = -std::numeric_limits<double>::infinity();
            return;
        }
        pause_ = pause_ > 0.0 ? std::min(2.0 * pause_, kLongestPause) : kFirstPause;
        resumeAt_ = now + pause_;
    }
    // The pause the last overrun started; 0 when the last call kept its budget.
    double Pause() const { return pause_; }

private:
    double pause_ = 0.0;
    double resumeAt_ = -std::numeric_limits<double>::infinity();
};

class QvnSynthController {
public:
    static constexpr size_t kInputVolumeBufferSize = 65536;
    static constexpr int kDefaultStopTimeoutMs = 5000;
    // Rates a resume accepts; any other keeps the previous rate.
    static constexpr float kMinSamplingRate = 8000.0f;
    static constexpr float kMaxSamplingRate = 768000.0f;
    static bool IsUsableSamplingRate(float samplingRate);

    // supportPath: the installed support.lua (empty: none); definitions: the
    // plug-in's Lua prelude run by the boot.
    QvnSynthController(const std::string& supportPath, const std::string& definitions);
    // Runs InstanceWillClose when the owner has not.
    ~QvnSynthController();
    QvnSynthController(const QvnSynthController&) = delete;
    QvnSynthController& operator=(const QvnSynthController&) = delete;

    // ---- called by the plug-in object ------------------------------------------------
    // Creates, boots and loads the controller's Lua state on first use.
    lua_State* GetLuaState();
    // guiEnd may be null. Starts the controller thread.
    void Initialize(QvnDSPInterface* dsp, QvnParameterControllerInterface* parameters,
                    QvnGUICommunicationInterface* guiEnd);
    // One slice of at most 512 frames (audio thread). reserved is passed to the
    // synth unchanged; transport may be null. The synth's result, or true for a
    // block that was not rendered.
    bool Process(MidiEventList& midi, MidiEventList* reserved, float** inputs, float** outputs, size_t frames,
                 bool realtime, size_t inputCount, size_t outputCount, const TransportInfo* transport);
    void Suspend();
    // Host resume. Always true.
    bool SamplingRateChanged(float samplingRate);
    // The state text (from callbacks.saveState, or the kept state, below);
    // buffer may be null to ask the size. 0 when the buffer is too small
    // (nothing copied). When saveState raises or returns no text, the last
    // state this instance loaded or saved goes back instead.
    size_t GetState(void* buffer, size_t size);
    // Hands the text to callbacks.restoreState inside the safe context. True
    // only when that callback exists, raised no error and did not return
    // false (its way of refusing a text).
    //
    // A state that could not be applied is kept, unchanged (every byte, zero
    // bytes included), and GetState
    // hands it back instead of the instance's own until a state that applies
    // replaces it, whenever the instance has nothing of its own to lose: its
    // installation is broken (InstallProblem), or it still has the state it
    // started with. An instance with a state of its own keeps that one and
    // refuses the new text, as before.
    bool SetState(const void* data, size_t length);
    // The state kept after a failed load; empty when none.
    std::string KeptState();
    // What keeps this instance from playing as installed, in words: scripts
    // that could not be loaded or were stopped while starting, the graph
    // that could not be built. Empty when nothing.
    std::string InstallProblem();
    // What the user should be told (the editor shows it): the install
    // problem, a kept state, scripts stopped for running too long. Empty
    // when all is well; NoticeGeneration changes whenever the text does.
    std::string Notice() const;
    uint32_t NoticeGeneration() const { return noticeGeneration_.load(std::memory_order_acquire); }
    // Suspends, tells the script, stops the controller thread, closes the Lua
    // state and terminates the synth. Safe to call more than once.
    void InstanceWillClose();

    // ---- used by the synth library and the editor ---------------------------------------
    void Idle();
    void SyncParametersToDSP();
    // After the cache was written other than by SyncParametersToDSP: the next
    // sync compares every backed value again.
    void CacheWritten() { syncedGeneration_.store(0, std::memory_order_relaxed); }
    // After a changed flag was set.
    void FlagChanged() { anyChanged_.store(true, std::memory_order_release); }
    // A script's request, through the synth library. A graph load or reset
    // goes through ChangeGraph and answers as it does.
    int DoSpecialRequest(int code, void* data, void* extra);
    // A script's request that changes the graph (kSpecialLoadState with its
    // text, kSpecialReset) for `target`; the answer the script gets.
    //
    // A text that is no state to load (state_text_problem: empty, cut short,
    // a damaged first header) is refused at once, with a line on stderr:
    // kGraphChangeRefused, and nothing else happens (what waits stays).
    // While the synth runs and no safe context is open, where a block may be
    // rendering the graph, the change is queued, the synth is asked for, and
    // the next safe section carries it out before the script's `safe`: a
    // load answers kGraphChangeDeferred, a reset 0. In a safe context the
    // changes queued before it are carried out first, then it, at once: the
    // graph's own answer (a load 0, or -1 when the graph refuses the text).
    // A load without a text goes to the graph, which refuses it.
    //
    // The queue keeps what running the requests in order would leave, and
    // no more: per graph (an interface and the one it wraps are one graph)
    // at most one load, the latest (its text copied over the one waiting),
    // and one reset after it. A load takes the place of everything waiting
    // for its graph (it replaces the whole state and ends with the graph's
    // reset); resets in a row are one. However many requests a script
    // makes, the queue holds two texts per graph: the latest, and the one
    // it took the place of with the reset after that, which the safe section
    // loads instead when the graph refuses the latest (damage only the
    // modules' readers find, which the look when it is asked for cannot). It
    // runs one load, two when the latest is refused.
    //
    // A load the graph takes, of the graph the host parameters drive, is
    // followed by every parameter's current value, taken at once: a text
    // holds the module values of its own time, those the parameters drive
    // among them (a save made while blocks run answers the text of the last
    // safe section), and what the user set since stays.
    int ChangeGraph(QvnDSPInterface* target, int code, const char* text);
    // The bytes the queued graph changes hold (entries and texts).
    size_t QueuedGraphChangeBytes();
    // A script's save of the graph's state text (kSpecialSaveState to
    // `target`, made by `read`), taken as the host's state save is taken
    // (GetState; both hold the graph through HoldGraphForSave): the graph is
    // read only where no block can be running it, and the text read is
    // remembered. While blocks run and no safe context is open the graph is
    // not read (a read beside a block mixes two blocks' values), and the
    // text read last for the same graph answers, as the host's save does;
    // its module values may be older than the parameters, which ChangeGraph
    // lays over it when it is loaded back.
    // Null when there is no text: the read failed, or none was read yet.
    // Under the controller mutex; the text stays until the next call.
    using GraphStateReader = bool (*)(QvnDSPInterface* graph, std::string& text);
    const std::string* SaveGraphState(QvnDSPInterface* target, GraphStateReader read);
    // What a queued state load answers a script's special request: neither
    // the load's 0 nor its -1, since the graph has not read the text yet.
    static constexpr int kGraphChangeDeferred = 1;
    // What a load of a text that is no state answers: the graph's own -1.
    static constexpr int kGraphChangeRefused = -1;
    // The controller whose Lua state L is (or a thread of it); null for any
    // other state.
    static QvnSynthController* OfLuaState(lua_State* L);
    void EnableInputVolumeHandling(size_t parameterIndex, float unityGainValue, size_t maxChannels);
    void ResendMidiControllerState();
    // Parameter values changed without the host being told (a learned
    // controller moved a knob, a state was loaded): the host is asked to
    // read them all again (the storage's UpdateDisplay: the plug-in sends
    // it with a host call on a thread other than its audio thread, or from
    // the controller thread when the host makes none, at most once per
    // interval however many requests came). Any thread, the audio thread
    // included.
    void RequestDisplayRefresh();

    DSPAtomicSlots& Slots() { return slots_; }
    InjectedMidiRing& Ring() { return ring_; }
    MutexHandle ControllerMutex() const { return controllerMutex_; }
    int32_t SafeWord() const { return safeWord_.load(std::memory_order_acquire); }
    int32_t SafeDepth() const { return safeDepth_.load(std::memory_order_acquire); }
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    float SamplingRate() const { return samplingRate_.load(std::memory_order_relaxed); }
    const std::string& StoredState() const { return storedState_; }
    bool ControllerThreadRunning() const { return thread_.Running(); }

    // The controller's clock (GetTimestamp unless replaced, e.g. by an offline
    // renderer or a test that needs exact block times; a state load's wait
    // for the blocks' hand-over runs on it too). Set before Initialize;
    // the startup and last block times are taken again from the new clock.
    using Clock = double (*)();
    void SetClock(Clock clock) {
        clock_ = clock ? clock : &GetTimestamp;
        startupTime_ = clock_();
        lastBlockTime_.store(startupTime_);
    }
    double Timestamp() const { return clock_(); }
    // How long stopping waits for the controller thread before it interrupts a
    // script that does not return.
    void SetThreadStopTimeout(int milliseconds) { stopTimeoutMs_ = milliseconds > 0 ? milliseconds : 1; }

    // Blocks count as arriving when the last one began within kHandoverWindow;
    // a state load then asks them to fade out and hand the synth over.
    static constexpr double kHandoverWindow = 0.05;
    static constexpr double kShortestHandoverWait = 0.01;
    // How long a state load waits for that hand-over, in seconds: two of the
    // host's periods, each the host's last block's frames (NoteHostBlock;
    // else the last block's) over the sampling rate,
    // within kShortestHandoverWait..kHandoverWindow (kHandoverWindow before
    // the first block).
    double HandoverWait() const;
    // The block as the host gave it, before the plug-in cut it into slices
    // of at most 512 frames (audio thread): the period HandoverWait counts,
    // as the host's next block comes a whole period later.
    void NoteHostBlock(size_t frames) {
        hostBlockFrames_.store(static_cast<uint32_t>(std::min<size_t>(frames, UINT32_MAX)), std::memory_order_relaxed);
    }
    // The wait the last state load allowed for the hand-over; 0 when no
    // blocks were arriving and it asked for none. Under the controller mutex.
    double LastHandoverWait() const { return lastHandoverWait_; }

private:
    friend class SynthLibrary;

    struct Ramp {
        float target = 1.0f;
        float current = 1.0f;
        float step = 0.0f;
        int32_t length = 0;
        int32_t remaining = 0;
    };
    // One input-volume configuration; replaced as a whole so that a block never
    // sees buffers being released.
    struct InputVolume {
        size_t parameterIndex = 0;
        float unityGain = 1.0f;
        size_t maxChannels = 0;
        std::vector<std::vector<float>> buffers;
        std::vector<float*> pointers;
        std::vector<Ramp> ramps;
        bool fresh = true;  // ramps not yet settled on the first gain
    };
    struct RetiredInputVolume {
        InputVolume* volume;
        uint64_t blocksAtRetire;
    };

    // Warnings raised on the audio thread and printed on the control side.
    enum Warning : uint32_t {
        kWarnOneInput = 1,
        kWarnOneOutput = 2,
        kWarnVolumeChannels = 4,
        kWarnVolumeFrames = 8,
    };

    void ControllerThreadMain();
    void StopControllerThread();
    void RunSafeSection();
    // The graph changes queued by ChangeGraph, in order. Only while the
    // control side holds the synth, under the controller mutex.
    void RunGraphChanges();
    // One graph change made now (the control side holds the synth); the
    // graph's answer. A load taken is followed by the parameters' values.
    int MakeGraphChange(QvnDSPInterface* target, int code, const char* text);
    // Every parameter's value to the synth, whatever was sent before.
    void SendAllParameters();
    // The graph an interface changes: the one it wraps, else itself.
    static QvnDSPInterface* GraphOf(QvnDSPInterface* i);
    // Takes the synth from the blocks as Suspend and resume do (waits for the
    // block that holds it, up to ~5 s; false when it did not get it), and
    // gives it back. Not while holding the controller mutex on another
    // thread's behalf: it takes that mutex. A claim made while the control
    // side holds the word already (a save inside a resume) is only counted;
    // the last release frees the word.
    bool ClaimSafeWord();
    void ReleaseSafeWord();
    // Where a save may read the graph, under the controller mutex. In a safe
    // context (a safe section, a state load) the graph is held already;
    // while the synth is not running the free safe word is taken for the
    // read (a block a host still sends renders silence meanwhile; only the
    // block under way is waited for); while blocks run outside a safe
    // context the graph cannot be held without stopping them, which would
    // be heard: kNone, and the save is made without reading it.
    enum class GraphHold { kNone, kHeld, kClaimed, kFailed };
    GraphHold HoldGraphForSave();
    void ReleaseGraphForSave(GraphHold hold);
    // The safe context for a state load, under the controller mutex: blocks
    // that are arriving fade out and hand the synth over (waiting at most
    // HandoverWait()), else the free word is taken; false after
    // kClaimTimeout without it. The release runs the safe section.
    bool ClaimSafeContext(bool& raisedDepth);
    void ReleaseSafeContext(bool raisedDepth);
    static constexpr double kClaimTimeout = 2.0;
    // The script's saveState text up to its first zero byte; failed (when
    // given) tells a script that raised or returned no text from an empty one.
    std::string SaveState(bool* failed = nullptr);
    // Claims the safe context and runs the script's restoreState; false when
    // the claim timed out or the script refused the text.
    bool RestoreState(const std::string& text);
    // restoreState alone, for a caller that holds the synth already.
    bool RunRestoreScript(const std::string& text);
    // Under the controller mutex.
    bool HasStateOfItsOwn();
    std::string InstallProblemLocked();
    void UpdateNotice();
    // Calls callbacks[name]() when it is a function; errors dropped. Under the controller mutex.
    void CallCallback(const char* name);
    // Makes a periodic call (`what` names it, `method` the caller in messages)
    // under the `call` budget, unless its pause runs. Under the controller mutex.
    void CallUnlessPaused(OverrunPause& pause, const char* what, const char* method, const std::function<void()>& call);
    void InitMeters(float rate);
    void ReportWarnings();
    void FreeRetiredInputVolumes(bool all);

    // Block processing (audio thread), the steps of Process in order.
    // The graph's state word taken for this block (false: busy or suspended).
    bool ClaimBlock();
    // Injected MIDI merged, trackers and parameters brought up to date, the
    // input volume applied: the list the graph gets (`inputs` may change).
    MidiEventList* PrepareInput(MidiEventList& midi, float**& inputs, size_t inputCount, size_t frames, double t0);
    // Non-finite samples zeroed (`within`: the stereo sides found within the
    // clip's limit), and the block faded out when a safe state was asked for.
    void RepairOutput(float** outputs, size_t frames, size_t outputCount, bool soft, bool* within, bool fade);
    void CacheOutputValues();
    // MIDI published, meters and the clip, the block counted, the word released.
    void FinishBlock(const MidiEventList& block, float** outputs, size_t frames, size_t outputCount,
                     const TransportInfo& time, bool soft, const bool* within, bool fade);
    void BusyBlock(MidiEventList& midi, float** outputs, size_t frames, size_t outputCount, double t0);
    void DrainRing(double t0);
    void AddToList(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, float value);
    // A replayed controller or bend (InjectedMidiRing::kReplayed) into the
    // list at frame 0, behind the replays before it and ahead of the rest.
    void AddReplayed(uint8_t status, uint8_t data1, uint8_t data2);
    void TrackMidi(const MidiEventList& list, size_t frames);
    void ApplyMidiLinks(int controlId, uint8_t status, uint8_t data1, uint8_t data2);
    void PublishMidi(const MidiEventList& list, size_t frames);
    bool HandleInputVolume(float** inputs, size_t inputCount, size_t frames, float**& result);
    void MeterBlock(bool input, float** channels, size_t frames);
    // `within`: the stereo sides the output check found within the limit.
    void ClipOutput(float** outputs, size_t frames, bool soft, const bool* within);

    // Bindings.
    std::string supportPath_;
    std::string definitions_;
    lua_State* L_ = nullptr;
    QvnDSPInterface* dsp_ = nullptr;
    SetParametersExtension* extension_ = nullptr;
    GraphControlExtension* control_ = nullptr;
    QvnParameterControllerInterface* parameters_ = nullptr;
    QvnMultiParameterController* multi_ = nullptr;
    bool allBacked_ = false;
    QvnGUICommunicationInterface* gui_ = nullptr;

    // Parameters (written by scripts under the controller mutex, read by blocks).
    size_t parameterCount_ = 0;
    size_t exportedCount_ = 0;
    size_t backedCount_ = 0;
    std::vector<float> cache_;
    std::vector<uint8_t> changed_;
    // The controller's value generation the backed part of the cache was last
    // synced at (0: not synced since the cache was written otherwise), and
    // whether any changed flag may be set: a block with neither has no
    // parameter to send.
    std::atomic<uint64_t> syncedGeneration_{0};
    std::atomic<bool> anyChanged_{false};
    size_t outputCount_ = 0;
    std::vector<float> outputCache_;
    std::vector<uint8_t> outputChanged_;

    // Shared between threads.
    std::atomic<int32_t> safeWord_{0};
    std::atomic<int32_t> safeDepth_{0};
    std::atomic<bool> running_{false};
    // Between Suspend and the resume after it: the control side may then work
    // on the synth directly, so blocks render silence.
    std::atomic<bool> suspended_{false};
    std::atomic<int32_t> stop_{0};
    DSPAtomicSlots slots_;
    InjectedMidiRing ring_;
    std::atomic<bool> pendingReset_{false};
    // Graph changes scripts asked for outside a safe context (under the
    // controller mutex), one entry per graph, in the order first asked for.
    struct GraphChange {
        QvnDSPInterface* target = nullptr;  // the interface last asked
        bool load = false;        // `text` is loaded first
        bool reset = false;       // then the graph is reset
        std::string text;
        // What the requests before the load of `text` leave, for when the
        // graph refuses `text` at the safe section (damage only its modules
        // find): that load and reset are carried out in its place.
        bool earlierLoad = false;
        bool earlierReset = false;
        std::string earlierText;
    };
    std::vector<GraphChange> graphChanges_;
    // ClaimSafeWord's claims not yet released (under the controller mutex).
    int wordClaims_ = 0;
    // The graph's state text a script's save read last, and of which graph
    // (null: none); SaveGraphState, under the controller mutex.
    QvnDSPInterface* savedGraph_ = nullptr;
    std::string savedGraphText_;
    std::atomic<double> lastBlockTime_{0.0};
    // The frames of the last block (audio thread; relaxed): HandoverWait's period.
    std::atomic<uint32_t> lastBlockFrames_{0};
    std::atomic<uint32_t> hostBlockFrames_{0};
    double lastHandoverWait_ = 0.0;
    // Audio frames since the last block that read the clock (audio thread).
    uint64_t untimedFrames_ = UINT64_MAX / 2;
    std::atomic<int64_t> lastIdleTime_{0};
    double startupTime_ = 0.0;
    std::atomic<bool> lastBlockRealtime_{true};
    std::atomic<float> samplingRate_{44100.0f};
    std::atomic<bool> automaticMonitoring_{true};
    std::atomic<bool> softClipping_{false};
    std::atomic<bool> legacyMeter_{false};
    TransportInfo defaultTransport_{0, 0.0, 120.0};
    MidiEventList midiList_{1024};
    // How many events at the head of midiList_ are a resume's replay of the
    // remembered controllers (audio thread).
    uint64_t replayedAtHead_ = 0;
    std::atomic<MidiLinkMap*> linkMap_{nullptr};
    uint8_t rememberedControllers_[16][128] = {};
    int16_t rememberedPitchBends_[16] = {};
    std::string storedState_;
    // The last state this instance loaded or saved: GetState hands it back
    // when saveState fails.
    std::string lastState_;
    // Loading and keeping states (under the controller mutex).
    std::string bootProblem_;
    std::string keptState_;
    std::string keptReason_;
    // The host parameters' values when the instance started: while they are
    // unchanged and no state was applied, the instance has nothing of its own.
    std::vector<float> initialParameters_;
    bool stateApplied_ = false;
    std::string lastRestoreError_;
    bool restoreBreached_ = false;
    std::string loadNotes_;
    // The idle and safe callbacks, paused after running past their budget.
    OverrunPause idlePause_;
    OverrunPause safePause_;
    uint32_t breachesSeen_ = 0;
    std::string lastBreach_;
    // The notice, read by the editor's thread.
    mutable std::mutex noticeMutex_;
    std::string notice_;
    std::atomic<uint32_t> noticeGeneration_{0};
    std::atomic<uint64_t> blocksDone_{0};
    std::atomic<uint32_t> warnings_{0};
    std::atomic<uint32_t> warningsReported_{0};
    std::atomic<size_t> warnValueA_{0};
    std::atomic<size_t> warnValueB_{0};
    std::atomic<size_t> warnFrames_{0};

    // Meters.
    StereoLevelMeter inputMeter_;
    StereoLevelMeter outputMeter_;
    RmsFollower legacyFollowers_[8];  // input L/R fast, input L/R slow, output L/R fast, output L/R slow

    // Input volume.
    std::atomic<InputVolume*> inputVolume_{nullptr};
    std::atomic<bool> inputVolumeReinit_{true};
    // The first block after a start: its parameters are taken at once.
    std::atomic<bool> settleParameters_{true};
    std::vector<RetiredInputVolume> retiredInputVolumes_;

    // Threads and locks.
    qvn::os::Thread thread_;
    bool threadStarted_ = false;
    int stopTimeoutMs_ = kDefaultStopTimeoutMs;
    MutexHandle stateMutex_ = nullptr;
    MutexHandle controllerMutex_ = nullptr;
    Clock clock_ = &GetTimestamp;
    bool closed_ = false;
};
