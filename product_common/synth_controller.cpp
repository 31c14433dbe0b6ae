// The control side of the synth controller: construction, the Lua state,
// initialisation, the controller thread, the safe section, suspend and
// resume, and the state blob. Block processing is in synth_controller_process.cpp.
#include "product_common/synth_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include "lua/boot.h"
#include "lua/script_budget.h"
#include "lua/special_requests.h"
#include "modular/state_text.h"
#include "product_common/gui_message_channel.h"
#include "product_common/lua_gui_message_listener.h"
#include "product_common/midi_link_map.h"
#include "product_common/multi_parameter_storage.h"
#include "product_common/parameter_controller.h"
#include "product_common/parameter_controller_lua.h"
#include "product_common/synth_library.h"

double GetTimestamp() { return qvn::os::NowSeconds(); }

namespace {

// The registry key under which a controller's Lua state holds its controller;
// the key's address is out of the scripts' reach.
const char kControllerKey = 0;

// A special request of the controller's, exceptions turned into a message.
int RequestOf(QvnDSPInterface* dsp, int code, void* data, void* extra) {
    try {
        return dsp->SpecialRequest(code, data, extra);
    } catch (const std::exception& e) {
        fprintf(stderr, "Exception in QvnSynthController - DoSpecialRequest: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "Unknown exception in QvnSynthController - DoSpecialRequest.\n");
    }
    return 0;
}

}  // namespace

QvnSynthController::QvnSynthController(const std::string& supportPath, const std::string& definitions)
    : supportPath_(supportPath), definitions_(definitions) {
    stateMutex_ = MutexCreate();
    samplingRate_.store(44100.0f);
    startupTime_ = Timestamp();
    lastBlockTime_.store(startupTime_);
    slots_.Reset();
    InitMeters(44100.0f);
    controllerMutex_ = MutexCreate();
    safeDepth_.fetch_add(1);  // the synth is not running yet
}

QvnSynthController::~QvnSynthController() { InstanceWillClose(); }

lua_State* QvnSynthController::GetLuaState() {
    if (L_ || closed_) return L_;
    ScopedMutexLock hold(controllerMutex_);
    L_ = NewLuaState(this);
    if (!L_) {
        bootProblem_ = "no Lua state could be made for the controller";
        UpdateNotice();
        return nullptr;
    }
    // From here on every hold of the controller mutex bounds the scripts it runs.
    LuaSetLock(L_, controllerMutex_);
    lua_pushlightuserdata(L_, const_cast<char*>(&kControllerKey));
    lua_pushlightuserdata(L_, this);
    lua_rawset(L_, LUA_REGISTRYINDEX);
    {
        qvn::ScopedScriptBudget budget(L_, qvn::CurrentScriptBudgets().boot,
                                       "the controller's boot (support.lua and synth_controller.lua)");
        BootLuaState(L_, supportPath_.empty() ? nullptr : supportPath_.c_str(),
                     definitions_.empty() ? nullptr : definitions_.c_str());
        if (!BootLoadedSupport(L_) && !supportPath_.empty())
            bootProblem_ = "its scripts' support.lua could not be loaded";
        RegisterSynthLibrary(L_);
        const int top = lua_gettop(L_);
        if (!RunLuaString(L_, "require 'synth_controller'", 1)) {
            const char* message = lua_tostring(L_, top + 1);
            const std::string text = message ? message : "error loading synth_controller";
            fprintf(stderr, "QvnSynthController::GetLuaState: %s\n", text.c_str());
            if (bootProblem_.empty())
                bootProblem_ = "the controller script synth_controller could not be loaded (" +
                               qvn::ScriptErrorSummary(text) + ")";
        }
        lua_settop(L_, top);
        if (budget.Exceeded())
            bootProblem_ = "the controller's scripts were stopped while starting: " + qvn::LastScriptBudgetBreach();
    }
    UpdateNotice();
    return L_;
}

void QvnSynthController::Initialize(QvnDSPInterface* dsp, QvnParameterControllerInterface* parameters,
                                    QvnGUICommunicationInterface* guiEnd) {
    if (closed_) return;
    GetLuaState();
    ScopedMutexLock hold(controllerMutex_);
    dsp_ = dsp;
    parameters_ = parameters;
    gui_ = guiEnd;
    extension_ = dynamic_cast<SetParametersExtension*>(dsp);
    control_ = dynamic_cast<GraphControlExtension*>(dsp);

    if (dsp_) DoSpecialRequest(kSpecialParameterController, parameters, nullptr);

    size_t count = dsp_ ? dsp_->GetParameterCount() : 0;
    size_t exported = dsp_ ? dsp_->GetExportedParameterCount() : 0;
    try {
        cache_.assign(count, 0.0f);
        changed_.assign(count, 0);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "QvnSynthController::Initialize: no memory for %zu parameters\n", count);
        cache_.clear();
        changed_.clear();
        count = 0;
    }
    parameterCount_ = count;
    exportedCount_ = exported < count ? exported : count;

    size_t outputs = dsp_ ? dsp_->GetOutputFloatCount() : 0;
    try {
        outputCache_.assign(outputs, 0.0f);
        outputChanged_.assign(outputs, 0);
    } catch (const std::bad_alloc&) {
        outputCache_.clear();
        outputChanged_.clear();
        outputs = 0;
    }
    outputCount_ = outputs;

    if (dsp_) dsp_->Initialize(SamplingRate());

    if (L_) {
        lua_pushlightuserdata(L_, dsp_);
        lua_setfield(L_, LUA_REGISTRYINDEX, "QvnDSPInterfaceInstance");
        lua_pushlightuserdata(L_, parameters_);
        lua_setfield(L_, LUA_REGISTRYINDEX, "QvnParameterControllerInterfaceInstance");
        if (gui_) {
            lua_pushlightuserdata(L_, gui_);
            lua_setfield(L_, LUA_REGISTRYINDEX, "QvnGUICommunicationInterfaceInstance");
            InstallGUIMessageListener(gui_, L_, controllerMutex_);
        }
    }

    multi_ = dynamic_cast<QvnMultiParameterController*>(parameters);
    if (multi_ && L_) QvnMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(L_, multi_);
    allBacked_ = multi_ && multi_->SecondStorage() != nullptr;
    backedCount_ = parameters_ ? (allBacked_ ? parameterCount_ : exportedCount_) : 0;

    {
        ScopedAutomationBlock quiet(parameters_);
        for (size_t i = 0; i < parameterCount_; ++i) {
            const float v = dsp_->GetParameter(i);
            if (i < backedCount_) parameters_->SetParameter(i, v);
            cache_[i] = v;
            changed_[i] = 0;
        }
    }
    CacheWritten();

    CallCallback("initialize");
    try {
        initialParameters_.clear();
        for (size_t i = 0; i < backedCount_; ++i) initialParameters_.push_back(parameters_->GetParameter(i));
    } catch (const std::bad_alloc&) {
        initialParameters_.clear();
    }
    UpdateNotice();

    if (!threadStarted_) {
        stop_.store(0);
        threadStarted_ = thread_.Start([this] { ControllerThreadMain(); });
        if (!threadStarted_) fprintf(stderr, "QvnSynthController::Initialize: the controller thread could not be started\n");
    }
}

void QvnSynthController::CallCallback(const char* name) {
    if (!L_) return;
    ScopedMutexLock hold(controllerMutex_);
    const int top = lua_gettop(L_);
    if (PushLuaFunction(L_, name, "callbacks")) ProtectedCallLua(L_, 0, 0);
    lua_settop(L_, top);
}

std::string QvnSynthController::InstallProblemLocked() {
    std::string problem = bootProblem_;
    std::string graph;
    if (const auto* reports = dynamic_cast<const GraphReportsExtension*>(dsp_)) graph = reports->BuildProblem();
    if (!graph.empty() && graph != problem) {
        if (!problem.empty()) problem += "; ";
        problem += graph;
    }
    if (problem.empty() && L_) {
        const int top = lua_gettop(L_);
        const bool restores = PushLuaFunction(L_, "restoreState", "callbacks");
        lua_settop(L_, top);
        if (!restores) problem = "the controller script cannot load states (it has no restoreState)";
    }
    return problem;
}

std::string QvnSynthController::InstallProblem() {
    ScopedMutexLock hold(controllerMutex_);
    return InstallProblemLocked();
}

std::string QvnSynthController::Notice() const {
    std::lock_guard<std::mutex> hold(noticeMutex_);
    return notice_;
}

void QvnSynthController::UpdateNotice() {
    ScopedMutexLock hold(controllerMutex_);
    std::string text;
    const std::string problem = InstallProblemLocked();
    if (!problem.empty())
        text += "This instrument is not installed completely and may not play: " + problem +
                ". Installing it again should mend it.";
    if (!keptState_.empty()) {
        if (!text.empty()) text += "\n";
        text += "The state saved with the project could not be loaded";
        if (!keptReason_.empty()) text += " (" + keptReason_ + ")";
        text += ". It is kept as it was and saved back unchanged with the project, until a state that loads "
                "replaces it.";
    }
    if (!loadNotes_.empty()) {
        if (!text.empty()) text += "\n";
        text += "The state was loaded without what this version does not know (" + loadNotes_ +
                "); saving the project now keeps only what was loaded.";
    }
    if (!lastBreach_.empty()) {
        if (!text.empty()) text += "\n";
        text += "A script ran too long and was stopped: " + lastBreach_ + ".";
    }
    for (const auto& [pause, what] : {std::pair<const OverrunPause*, const char*>{&idlePause_, "callbacks.idle"},
                                      {&safePause_, "callbacks.safe"}}) {
        if (pause->Pause() <= 0.0) continue;
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s is tried again in %g s, after a longer pause each time it runs too long again.", what,
                      pause->Pause());
        if (!text.empty()) text += "\n";
        text += line;
    }
    std::lock_guard<std::mutex> notice(noticeMutex_);
    if (text == notice_) return;
    notice_ = std::move(text);
    noticeGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

// ---- controller thread ------------------------------------------------------------

void QvnSynthController::ControllerThreadMain() {
    int pass = 0;
    for (;;) {
        if (stop_.load(std::memory_order_acquire)) return;
        pass = (pass + 1) % 4;
        ReportWarnings();
        const bool messages = gui_ && gui_->HasIncomingMessages();
        if (messages || slots_.Get(DSPAtomicSlots::kProgramChange) >= 0.0f || pass == 0) {
            if (gui_) gui_->CheckForIncomingMessages();
            if (automaticMonitoring_.load()) {
                ScopedMutexLock hold(controllerMutex_);
                if (automaticMonitoring_.load() && !stop_.load(std::memory_order_acquire)) Idle();
            }
        }
        // A host that makes no call (no editor open, no run loop) still hears
        // that a learned controller or a state changed its values.
        if (multi_ && multi_->Storage() && !stop_.load(std::memory_order_acquire))
            multi_->Storage()->SendOverdueRefresh();
        ThreadSleep(8);
    }
}

void QvnSynthController::RequestDisplayRefresh() {
    if (multi_ && multi_->Storage()) multi_->Storage()->UpdateDisplay();
}

void QvnSynthController::StopControllerThread() {
    stop_.store(1, std::memory_order_release);
    if (!threadStarted_) return;
    if (!thread_.Join(static_cast<uint32_t>(stopTimeoutMs_))) {
        fprintf(stderr,
                "QvnSynthController::InstanceWillClose: the controller thread did not end within %d ms (a script does "
                "not return); interrupting the script\n",
                stopTimeoutMs_);
        // The script's next instructions fail (and go on failing should it
        // catch the error) until the thread has ended.
        const qvn::ScriptInterrupt interrupt(L_, "interrupted: the plug-in instance is closing");
        while (!thread_.Join(static_cast<uint32_t>(stopTimeoutMs_)))
            fprintf(stderr, "QvnSynthController::InstanceWillClose: still waiting for the controller thread\n");
    }
    threadStarted_ = false;
}

// ---- the control side's tick and the safe section -------------------------------------

void QvnSynthController::Idle() {
    lastIdleTime_.store(static_cast<int64_t>(time(nullptr)));
    ScopedMutexLock hold(controllerMutex_);
    FreeRetiredInputVolumes(false);
    // What blocks handed over to the control side (buffers about to be used
    // made resident) is done before the scripts' tick.
    if (control_) control_->ControlTick();
    // Calls into the scripts that ran past their budget since the last tick
    // (the editor's, this thread's) are shown to the user.
    if (auto* budget = dynamic_cast<qvn::LockScriptBudget*>(controllerMutex_ ? controllerMutex_->Observer() : nullptr)) {
        if (const uint32_t breaches = budget->Breaches(); breaches != breachesSeen_) {
            breachesSeen_ = breaches;
            lastBreach_ = budget->LastBreach();
            UpdateNotice();
        }
    }
    CallUnlessPaused(idlePause_, "callbacks.idle", "Idle", [this] { CallCallback("idle"); });
    // With no blocks arriving, the control side claims the synth itself.
    if (slots_.Get(DSPAtomicSlots::kSafeRequest) == 1.0f && Timestamp() - lastBlockTime_.load() > 0.5) {
        int32_t expected = 0;
        safeWord_.compare_exchange_strong(expected, 2);
    }
    if (safeWord_.load() == 2) RunSafeSection();
}

// A periodic call would run past its budget again on the next tick, and on
// every one after: it is paused (OverrunPause), and the pause is said on
// stderr and in the notice until the call keeps its budget again.
void QvnSynthController::CallUnlessPaused(OverrunPause& pause, const char* what, const char* method,
                                          const std::function<void()>& call) {
    if (!pause.Due(Timestamp())) return;
    bool overran = false;
    {
        qvn::ScopedScriptBudget budget(nullptr, qvn::CurrentScriptBudgets().call, what);
        call();
        overran = budget.Exceeded();
    }
    const bool wasPaused = pause.Pause() > 0.0;
    pause.Ran(overran, Timestamp());
    if (overran)
        fprintf(stderr, "ERROR QvnSynthController::%s: %s ran past its budget; it is tried again in %g s\n", method,
                what, pause.Pause());
    if (overran || wasPaused) UpdateNotice();
}

void QvnSynthController::RunSafeSection() {
    safeDepth_.fetch_add(1);
    slots_.Exchange(DSPAtomicSlots::kSafeRequest, 0.0f);
    // What scripts asked for before comes before what `safe` does now.
    RunGraphChanges();
    if (L_) {
        CallUnlessPaused(safePause_, "callbacks.safe", "RunSafeSection", [this] {
            const int top = lua_gettop(L_);
            if (PushLuaFunction(L_, "safe", "callbacks")) ProtectedCallLua(L_, 0, 1);
            lua_settop(L_, top);
        });
    }
    safeDepth_.fetch_sub(1);
    SyncParametersToDSP();
    if (pendingReset_.exchange(false) && dsp_) dsp_->SetSamplingRate(SamplingRate());
    int32_t expected = 2;
    safeWord_.compare_exchange_strong(expected, 0);
}

int QvnSynthController::DoSpecialRequest(int code, void* data, void* extra) {
    if (!dsp_) return 0;
    if (code == kSpecialLoadState || code == kSpecialReset) return ChangeGraph(dsp_, code, static_cast<const char*>(data));
    return RequestOf(dsp_, code, data, extra);
}

// A load or a reset rebuilds what a block reads and writes (voices, ramps, the
// values posted for the control side): run beside a block it corrupts both.
int QvnSynthController::ChangeGraph(QvnDSPInterface* target, int code, const char* text) {
    if (!target || (code != kSpecialLoadState && code != kSpecialReset)) return 0;
    // The graph refuses a load without a text at once, touching nothing.
    if (code == kSpecialLoadState && !text) return RequestOf(target, code, nullptr, nullptr);
    ScopedMutexLock hold(controllerMutex_);
    const bool now = safeDepth_.load() > 0;
    if (now) RunGraphChanges();
    if (code == kSpecialLoadState) {
        // Refused here, a text the graph would refuse takes the place of
        // nothing that waits (the graph itself is not read: a block may be
        // rendering it).
        std::string problem;
        try {
            problem = state_text_problem(text);
        } catch (const std::bad_alloc&) {
            problem = "there was no memory to look at it";
        }
        if (!problem.empty()) {
            fprintf(stderr,
                    "ERROR QvnSynthController::ChangeGraph: a graph state text is refused, since %s; the graph and "
                    "the changes waiting for it stay as they were\n",
                    problem.c_str());
            return kGraphChangeRefused;
        }
    }
    if (now) return MakeGraphChange(target, code, text);
    // The wrapper hands both requests on to the graph it wraps unchanged:
    // asked of either, they change one graph.
    QvnDSPInterface* const graph = GraphOf(target);
    GraphChange* waiting = nullptr;
    for (GraphChange& change : graphChanges_)
        if (GraphOf(change.target) == graph) waiting = &change;
    try {
        if (!waiting) {
            GraphChange change;
            change.target = target;
            graphChanges_.push_back(std::move(change));
            waiting = &graphChanges_.back();
        }
        waiting->target = target;
        if (code == kSpecialLoadState) {
            // What the graph had waiting is replaced whole, but kept for the
            // case that the graph refuses the new text (its buffer then takes
            // the new text).
            waiting->earlierText.swap(waiting->text);
            waiting->earlierLoad = waiting->load;
            waiting->earlierReset = waiting->reset;
            waiting->load = true;
            waiting->reset = false;
            waiting->text.assign(text);
        } else {
            waiting->reset = true;
        }
    } catch (const std::bad_alloc&) {
        fprintf(stderr,
                "ERROR QvnSynthController::ChangeGraph: no memory to keep a graph %s for the next safe section; "
                "it is dropped\n",
                code == kSpecialLoadState ? "state load" : "reset");
        if (waiting && waiting->load && code == kSpecialLoadState) {
            // What came before the dropped load stands.
            waiting->text.swap(waiting->earlierText);
            waiting->load = waiting->earlierLoad;
            waiting->reset = waiting->earlierReset;
            waiting->earlierLoad = waiting->earlierReset = false;
            std::string().swap(waiting->earlierText);
        }
        return code == kSpecialLoadState ? kGraphChangeDeferred : 0;
    }
    slots_.Set(DSPAtomicSlots::kSafeRequest, 1.0f);
    return code == kSpecialLoadState ? kGraphChangeDeferred : 0;
}

QvnDSPInterface* QvnSynthController::GraphOf(QvnDSPInterface* i) {
    QvnDSPInterface* wrapped = i ? i->GetWrappedInterface() : nullptr;
    return wrapped ? wrapped : i;
}

int QvnSynthController::MakeGraphChange(QvnDSPInterface* target, int code, const char* text) {
    const int answer = RequestOf(target, code, const_cast<char*>(text), nullptr);
    // The text holds module values of its own time, also those the host
    // parameters drive (a script's save made while blocks run answers the
    // text of the last safe section): what the user set since stays.
    if (code == kSpecialLoadState && answer == 0 && dsp_ && GraphOf(target) == GraphOf(dsp_) && parameterCount_ > 0) {
        SendAllParameters();
        // The load's reset put every glide at its target; the values sent
        // now are taken at once too, not reached by a glide from the text's.
        if (control_) control_->SettleParameters();
    }
    return answer;
}

void QvnSynthController::SendAllParameters() {
    for (size_t i = 0; i < parameterCount_; ++i) {
        float v = cache_[i];
        if (i < backedCount_) {
            v = parameters_->GetParameter(i);
            cache_[i] = v;
        }
        dsp_->SetParameter(i, v);
    }
    CacheWritten();
}

void QvnSynthController::RunGraphChanges() {
    if (graphChanges_.empty()) return;
    std::vector<GraphChange> changes;
    changes.swap(graphChanges_);
    for (GraphChange& change : changes) {
        if (change.load && MakeGraphChange(change.target, kSpecialLoadState, change.text.data()) != 0) {
            // Refused: the graph stands as the requests before it left it.
            if (change.earlierLoad) MakeGraphChange(change.target, kSpecialLoadState, change.earlierText.data());
            if (change.earlierReset && !change.reset) MakeGraphChange(change.target, kSpecialReset, nullptr);
        }
        if (change.reset) MakeGraphChange(change.target, kSpecialReset, nullptr);
    }
}

size_t QvnSynthController::QueuedGraphChangeBytes() {
    ScopedMutexLock hold(controllerMutex_);
    size_t bytes = graphChanges_.capacity() * sizeof(GraphChange);
    for (const GraphChange& change : graphChanges_) bytes += change.text.capacity() + change.earlierText.capacity();
    return bytes;
}

QvnSynthController::GraphHold QvnSynthController::HoldGraphForSave() {
    ScopedMutexLock hold(controllerMutex_);
    if (safeDepth_.load() <= 0) return GraphHold::kNone;
    // Running with a safe context open, the control side holds the word (2).
    if (running_.load() || safeWord_.load() == 2) return GraphHold::kHeld;
    return ClaimSafeWord() ? GraphHold::kClaimed : GraphHold::kFailed;
}

void QvnSynthController::ReleaseGraphForSave(GraphHold hold) {
    if (hold == GraphHold::kClaimed) ReleaseSafeWord();
}

const std::string* QvnSynthController::SaveGraphState(QvnDSPInterface* target, GraphStateReader read) {
    if (!target || !read) return nullptr;
    ScopedMutexLock hold(controllerMutex_);
    const GraphHold graph = HoldGraphForSave();
    if (graph == GraphHold::kNone) return savedGraph_ == target ? &savedGraphText_ : nullptr;
    if (graph == GraphHold::kFailed) {
        fprintf(stderr, "ERROR QvnSynthController::SaveGraphState: the audio thread kept the synth for 5 s; the "
                        "graph's state was not read\n");
        return nullptr;
    }
    std::string text;
    bool taken = false;
    try {
        taken = read(target, text);
        if (taken) savedGraphText_ = std::move(text);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "ERROR QvnSynthController::SaveGraphState: no memory to read the graph's state\n");
        taken = false;
    }
    ReleaseGraphForSave(graph);
    if (!taken) return nullptr;
    savedGraph_ = target;
    return &savedGraphText_;
}

QvnSynthController* QvnSynthController::OfLuaState(lua_State* L) {
    if (!L) return nullptr;
    lua_pushlightuserdata(L, const_cast<char*>(&kControllerKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* controller = lua_islightuserdata(L, -1) ? static_cast<QvnSynthController*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return controller;
}

// ---- suspend and resume ---------------------------------------------------------

bool QvnSynthController::ClaimSafeWord() {
    // Under the controller mutex no safe section or state restore is running,
    // so a word of 2 is one a block handed over that nobody has taken up yet:
    // taking it then cannot pull the synth from under a script at work.
    ScopedMutexLock controller(controllerMutex_);
    // Every claim is released before the mutex is: claims counted here are
    // this thread's own.
    if (wordClaims_ > 0) {
        ++wordClaims_;
        return true;
    }
    for (int round = 0; round < 1000; ++round) {
        int32_t expected = 0;
        bool claimed = safeWord_.compare_exchange_strong(expected, 1);
        expected = 2;
        if (!claimed) claimed = safeWord_.compare_exchange_strong(expected, 1);
        if (claimed) {
            wordClaims_ = 1;
            return true;
        }
        ThreadSleep(5);
    }
    return false;
}

void QvnSynthController::ReleaseSafeWord() {
    ScopedMutexLock controller(controllerMutex_);
    if (wordClaims_ > 1) {
        --wordClaims_;
        return;
    }
    wordClaims_ = 0;
    int32_t expected = 1;
    if (!safeWord_.compare_exchange_strong(expected, 0)) {
        expected = 2;
        safeWord_.compare_exchange_strong(expected, 0);
    }
}

double QvnSynthController::HandoverWait() const {
    const uint32_t hostFrames = hostBlockFrames_.load(std::memory_order_relaxed);
    const uint32_t frames = hostFrames > 0 ? hostFrames : lastBlockFrames_.load(std::memory_order_relaxed);
    const double rate = SamplingRate();
    if (frames == 0 || !(rate > 0.0)) return kHandoverWindow;
    return std::clamp(2.0 * frames / rate, kShortestHandoverWait, kHandoverWindow);
}

bool QvnSynthController::ClaimSafeContext(bool& raisedDepth) {
    raisedDepth = false;
    lastHandoverWait_ = 0.0;
    if (safeWord_.load() != 2) {
        // Blocks that are arriving are asked to fade out and hand the synth
        // over; with none for a while there is nothing to fade, and the free
        // word is taken at once.
        const bool audioRunning =
            running_.load() && blocksDone_.load() > 0 && Timestamp() - lastBlockTime_.load() < kHandoverWindow;
        if (audioRunning) {
            // Unlike the fixed 0.05 s this once waited, the wait lasts two of
            // the host's periods (HandoverWait): a host that keeps sending
            // blocks through the load brings one within a period, while one
            // that holds its blocks until the load returns (Ardour holds the
            // plug-in's process lock through setState) brings none, and each
            // millisecond waited is silence on its track and MIDI lost. The
            // period is the host's last block's frames over the rate (the
            // block before the plug-in cut it into slices), not the time
            // between blocks, which hosts that split or burst their periods
            // make short. Without a hand-over the free word is taken below.
            // On the controller's clock, as the block times it is judged by
            // (a clock that does not move is left after kClaimTimeout).
            const double wait = HandoverWait();
            lastHandoverWait_ = wait;
            const float remembered = slots_.Exchange(DSPAtomicSlots::kSafeRequest, 1.0f);
            const double start = Timestamp(), since = GetTimestamp();
            while (safeWord_.load() != 2 && Timestamp() - start < wait && GetTimestamp() - since < kClaimTimeout)
                ThreadSleep(1);
            slots_.Exchange(DSPAtomicSlots::kSafeRequest, remembered);
        }
        // Take the free word between two blocks; a block never holds it long.
        const double start = GetTimestamp();
        while (safeWord_.load() != 2) {
            int32_t expected = 0;
            if (safeWord_.compare_exchange_strong(expected, 2)) break;
            if (GetTimestamp() - start > kClaimTimeout) return false;
            ThreadSleep(1);
        }
    }
    safeDepth_.fetch_add(1);
    raisedDepth = true;
    // Graph changes scripts asked for before the load come before it.
    RunGraphChanges();
    return true;
}

void QvnSynthController::ReleaseSafeContext(bool raisedDepth) {
    if (raisedDepth) safeDepth_.fetch_sub(1);
    // The safe section that follows runs the script's `safe` and frees the word.
    Idle();
    int32_t expected = 2;
    safeWord_.compare_exchange_strong(expected, 0);
}

void QvnSynthController::Suspend() {
    ScopedMutexLock state(stateMutex_);
    if (!running_.load()) return;
    ScopedMutexLock controller(controllerMutex_);
    if (!ClaimSafeWord()) {
        fprintf(stderr,
                "ERROR QvnSynthController::Suspend: the audio thread kept the synth for 5 s; the instance stays "
                "running\n");
        return;
    }
    running_.store(false);
    suspended_.store(true);
    safeDepth_.fetch_add(1);
    // No block meters any more: the meters fall to silence, not stand at the
    // last level heard.
    slots_.SilenceLevels(legacyMeter_.load(std::memory_order_relaxed));
    ReleaseSafeWord();
}

bool QvnSynthController::IsUsableSamplingRate(float samplingRate) {
    return std::isfinite(samplingRate) && samplingRate >= kMinSamplingRate && samplingRate <= kMaxSamplingRate;
}

bool QvnSynthController::SamplingRateChanged(float samplingRate) {
    ScopedMutexLock state(stateMutex_);
    if (running_.load() || closed_) return true;
    if (!IsUsableSamplingRate(samplingRate)) {
        fprintf(stderr,
                "ERROR QvnSynthController::SamplingRateChanged: a sampling rate of %g Hz is outside %g..%g Hz; "
                "%g Hz is kept\n",
                static_cast<double>(samplingRate), static_cast<double>(kMinSamplingRate),
                static_cast<double>(kMaxSamplingRate), static_cast<double>(SamplingRate()));
        samplingRate = SamplingRate();
    }
    // The whole resume holds the controller mutex and the synth: no state
    // load or save, script or block may touch the graph or its Lua state while
    // it is rebuilt. The idle tick comes first: it may run a safe section.
    ScopedMutexLock controller(controllerMutex_);
    Idle();
    // A host may go on sending blocks while it resumes: the synth is rebuilt
    // and the meters reset below, so blocks render silence until that is done.
    if (!ClaimSafeWord()) {
        fprintf(stderr,
                "ERROR QvnSynthController::SamplingRateChanged: the audio thread kept the synth for 5 s; the "
                "instance stays suspended\n");
        return true;
    }
    const bool differs = samplingRate != SamplingRate();
    std::string kept;
    if (differs && dsp_ && !dsp_->KeepsStateOnSamplingRateChange()) kept = SaveState();
    samplingRate_.store(samplingRate);
    InitMeters(samplingRate);
    if (dsp_) {
        SendAllParameters();
        dsp_->SetSamplingRate(samplingRate);
    }
    pendingReset_.store(false);  // that was a reset already
    if (!kept.empty()) {
        storedState_ = kept;
        RunRestoreScript(kept);
    }
    if (differs) CallCallback("samplingRateChanged");
    safeDepth_.fetch_sub(1);
    ResendMidiControllerState();
    inputVolumeReinit_.store(true);
    settleParameters_.store(true);
    suspended_.store(false);
    // Running before the word is free: a state load that comes next sees a
    // running synth and waits for the blocks to hand it over.
    running_.store(true);
    ReleaseSafeWord();
    return true;
}

// The synth rebuilt for a resume hears the controllers and bends again:
// held sustain, the mod wheel, a bend, controller 7 and whatever the graph's
// own MIDI modules (and their MIDI learn) make of them. The replay is no
// move of the player's, though: it is marked, so that the block that
// drains it hands it to the graph alone, at the head of its list (before
// anything the host or a script sent since the suspend, which is newer),
// and neither the controller's learned links nor the learn descriptor
// (slot 139) see it. A learned knob keeps what the host, the editor, a
// state, a program change or a script set since the controller last moved
// it; the remembered values stay as they are.
void QvnSynthController::ResendMidiControllerState() {
    qvn::ScopedCriticalSection ring(ring_.Lock());
    for (int c = 0; c < 16; ++c) {
        for (int n = 0; n < 128; ++n) {
            const uint8_t v = rememberedControllers_[c][n];
            if (v)
                ring_.Push(InjectedMidiRing::Pack(static_cast<uint8_t>(0xB0 + c), static_cast<uint8_t>(n), v) |
                               InjectedMidiRing::kReplayed,
                           0.0, 0.0f);
        }
        const int bend = rememberedPitchBends_[c];
        if (bend) {
            const int raw = bend + 8192;
            ring_.Push(InjectedMidiRing::Pack(static_cast<uint8_t>(0xE0 + c), static_cast<uint8_t>(raw & 0x7F),
                                              static_cast<uint8_t>((raw >> 7) & 0x7F)) |
                           InjectedMidiRing::kReplayed,
                       0.0, 0.0f);
        }
    }
}

// ---- state ------------------------------------------------------------------------

std::string QvnSynthController::SaveState(bool* failed) {
    if (failed) *failed = false;
    if (!L_) return std::string();
    ScopedMutexLock hold(controllerMutex_);
    const int top = lua_gettop(L_);
    std::string text;
    qvn::ScopedScriptBudget budget(nullptr, qvn::CurrentScriptBudgets().saveState, "callbacks.saveState");
    if (PushLuaFunction(L_, "saveState", "callbacks")) {
        if (lua_pcall(L_, 0, 1, 0) != 0) {
            const char* message = lua_tostring(L_, -1);
            fprintf(stderr, "Error in callbacks.saveState: %s\n", message ? message : "(error object is not a string)");
            if (failed) *failed = true;
        } else if (!lua_isstring(L_, -1)) {
            fprintf(stderr, "Error in callbacks.saveState: it returned a value of type %s instead of a string.\n",
                    luaL_typename(L_, -1));
            if (failed) *failed = true;
        } else {
            size_t length = 0;
            const char* s = lua_tolstring(L_, -1, &length);
            text.assign(s, strnlen(s, length));
        }
    }
    lua_settop(L_, top);
    return text;
}

size_t QvnSynthController::GetState(void* buffer, size_t size) {
    std::string text;
    {
        ScopedMutexLock hold(controllerMutex_);
        if (!keptState_.empty()) {
            // A state that could not be applied goes back as it came.
            text = keptState_;
        } else {
            // The script reads the graph where it may (its saves of the graph
            // go through SaveGraphState, which holds it the same way); while
            // blocks run it saves the graph's text read last.
            const GraphHold graph = HoldGraphForSave();
            if (graph == GraphHold::kFailed) {
                fprintf(stderr,
                        "ERROR QvnSynthController::GetState: the audio thread kept the synth for 5 s; no state\n");
                return 0;
            }
            bool failed = false;
            text = SaveState(&failed);
            ReleaseGraphForSave(graph);
            if ((failed || text.empty()) && !lastState_.empty()) {
                // A script that cannot save now must not cost the project
                // its sound: the last state this instance loaded or made.
                fprintf(stderr,
                        "ERROR QvnSynthController::GetState: saveState failed or gave no state; the last state this "
                        "instance loaded or saved (%zu bytes) is handed back\n",
                        lastState_.size());
                text = lastState_;
            } else if (!failed && !text.empty()) {
                lastState_ = text;
            }
        }
    }
    const size_t n = text.size();
    if (buffer && size != 0) {
        if (size < n) return 0;
        std::memcpy(buffer, text.data(), n);
    }
    return n;
}

bool QvnSynthController::SetState(const void* data, size_t length) {
    if (!data || length == 0 || closed_) return false;
    ScopedMutexLock hold(controllerMutex_);
    // Handed to the scripts whole (the text is theirs to read); one they
    // cannot load is kept as it came, zero bytes and all.
    std::string text(static_cast<const char*>(data), length);
    const std::string problem = InstallProblemLocked();
    if (!problem.empty()) {
        // Nothing could apply it: a project saved now must not lose it.
        fprintf(stderr,
                "ERROR QvnSynthController::SetState: a state of %zu bytes cannot be loaded, since %s; it is kept "
                "unchanged and handed back as it came\n",
                text.size(), problem.c_str());
        keptState_ = std::move(text);
        keptReason_ = "the instrument is not installed completely";
        UpdateNotice();
        return false;
    }
    const bool ownState = HasStateOfItsOwn();
    lastRestoreError_.clear();
    if (!RestoreState(text)) {
        if (!ownState) {
            // The scripts have said that the previous state plays on; what a
            // save hands back is said here, in words that do not gainsay it.
            fprintf(stderr,
                    "ERROR QvnSynthController::SetState: the state of %zu bytes was not loaded, and the instrument "
                    "plays on as it was; as it has no state of its own yet, a save hands these bytes back as they "
                    "came, so that a project loses nothing\n",
                    text.size());
            keptState_ = std::move(text);
            keptReason_ = lastRestoreError_.empty() ? "the scripts refused it" : qvn::ScriptErrorSummary(lastRestoreError_);
            UpdateNotice();
        }
        return false;
    }
    // Only a state the scripts took is kept for the next rate change.
    lastState_ = text;
    storedState_ = std::move(text);
    stateApplied_ = true;
    // The host reads the values the state gave, and keeps those.
    RequestDisplayRefresh();
    keptState_.clear();
    keptReason_.clear();
    // What the graph left out of the state (modules this version does not
    // know) is said, not lost unawares.
    loadNotes_.clear();
    if (const auto* reports = dynamic_cast<const GraphReportsExtension*>(dsp_)) loadNotes_ = reports->LoadNotes();
    UpdateNotice();
    return true;
}

bool QvnSynthController::HasStateOfItsOwn() {
    if (stateApplied_) return true;
    if (!keptState_.empty()) return false;  // it still hands back one it could not load
    if (!parameters_ || initialParameters_.size() != backedCount_) return true;
    for (size_t i = 0; i < backedCount_; ++i)
        if (parameters_->GetParameter(i) != initialParameters_[i]) return true;
    return false;
}

std::string QvnSynthController::KeptState() {
    ScopedMutexLock hold(controllerMutex_);
    return keptState_;
}

bool QvnSynthController::RestoreState(const std::string& text) {
    if (!L_) return false;
    ScopedMutexLock hold(controllerMutex_);
    bool raised = false;
    if (!ClaimSafeContext(raised)) {
        fprintf(stderr,
                "ERROR QvnSynthController::RestoreState: the audio thread did not give up the synth within %g s; "
                "the state was not loaded, the previous one is kept\n",
                kClaimTimeout);
        return false;
    }
    // What to go back to should the script be stopped half-way (a restore
    // that runs past its budget); taken here, where the graph may be read.
    const std::string previous = SaveState();
    const bool restored = RunRestoreScript(text);
    if (!restored && restoreBreached_ && !previous.empty() && SaveState() != previous) {
        fprintf(stderr, "QvnSynthController::RestoreState: the stopped restore is undone\n");
        RunRestoreScript(previous);
    }
    ReleaseSafeContext(raised);
    return restored;
}

bool QvnSynthController::RunRestoreScript(const std::string& text) {
    const int top = lua_gettop(L_);
    bool restored = false;
    restoreBreached_ = false;
    if (PushLuaFunction(L_, "restoreState", "callbacks")) {
        lua_pushlstring(L_, text.data(), text.size());
        qvn::ScopedScriptBudget budget(nullptr, qvn::CurrentScriptBudgets().restoreState, "callbacks.restoreState");
        if (lua_pcall(L_, 1, 1, 0) != 0) {
            const char* message = lua_tostring(L_, -1);
            fprintf(stderr, "Error in callbacks.restoreState: %s.\n", message ? message : "(error object is not a string)");
            restoreBreached_ = budget.Exceeded();
            lastRestoreError_ = restoreBreached_ ? qvn::LastScriptBudgetBreach()
                                                 : (message ? message : "(error object is not a string)");
        } else {
            // A script refuses a text it cannot read by returning false.
            restored = !(lua_isboolean(L_, -1) && !lua_toboolean(L_, -1));
        }
    }
    lua_settop(L_, top);
    return restored;
}

// ---- closing --------------------------------------------------------------------------

void QvnSynthController::InstanceWillClose() {
    if (closed_) return;
    // The controller thread goes first: a script that does not return would
    // otherwise hold the controller mutex that Suspend and the closing
    // callback need.
    StopControllerThread();
    Suspend();
    CallCallback("instanceWillClose");
    closed_ = true;
    {
        ScopedMutexLock hold(controllerMutex_);
        if (L_) {
            if (gui_) RemoveGUIMessageListener(gui_, L_);
            CloseLuaState(L_);
            L_ = nullptr;
        }
        // Changes for a graph about to be terminated: nothing will carry them out.
        graphChanges_.clear();
    }
    ReportWarnings();
    MutexDestroy(controllerMutex_);
    controllerMutex_ = nullptr;
    if (dsp_) dsp_->Terminate();
    dsp_ = nullptr;  // a late block renders silence instead of touching a terminated synth
    extension_ = nullptr;
    control_ = nullptr;  // nor does a late tick
    delete linkMap_.exchange(nullptr);
    delete inputVolume_.exchange(nullptr);
    FreeRetiredInputVolumes(true);
    MutexDestroy(stateMutex_);
    stateMutex_ = nullptr;
}

void QvnSynthController::FreeRetiredInputVolumes(bool all) {
    const uint64_t done = blocksDone_.load(std::memory_order_acquire);
    size_t kept = 0;
    for (RetiredInputVolume& r : retiredInputVolumes_) {
        // Once a block has ended after the swap, no block still holds the old one.
        if (all || done > r.blocksAtRetire)
            delete r.volume;
        else
            retiredInputVolumes_[kept++] = r;
    }
    retiredInputVolumes_.resize(kept);
}

void QvnSynthController::EnableInputVolumeHandling(size_t parameterIndex, float unityGainValue, size_t maxChannels) {
    if (!parameters_) return;
    ScopedMutexLock hold(controllerMutex_);
    const size_t count = dsp_ ? dsp_->GetParameterCount() : 0;
    InputVolume* fresh = nullptr;
    if (maxChannels == 0 || parameterIndex >= count || !(unityGainValue > 0.0f) || parameterIndex >= parameterCount_) {
        fprintf(stderr,
                "QvnSynthController::EnableInputVolumeHandling called with bad parameters: parameterIndex %zu (engine "
                "has %zu parameters), unityGainValue %f (should be > 0), maxChannels %zu (should be > 0).\n",
                parameterIndex, count, static_cast<double>(unityGainValue), maxChannels);
    } else {
        try {
            fresh = new InputVolume;
            fresh->parameterIndex = parameterIndex;
            fresh->unityGain = unityGainValue;
            fresh->maxChannels = maxChannels;
            fresh->buffers.assign(maxChannels, std::vector<float>(kInputVolumeBufferSize, 0.0f));
            fresh->pointers.resize(maxChannels);
            for (size_t c = 0; c < maxChannels; ++c) fresh->pointers[c] = fresh->buffers[c].data();
            fresh->ramps.resize(maxChannels);
        } catch (const std::bad_alloc&) {
            fprintf(stderr, "QvnSynthController::EnableInputVolumeHandling: no memory for %zu channels\n", maxChannels);
            delete fresh;
            fresh = nullptr;
        }
    }
    inputVolumeReinit_.store(true);
    if (InputVolume* old = inputVolume_.exchange(fresh, std::memory_order_acq_rel))
        retiredInputVolumes_.push_back({old, blocksDone_.load(std::memory_order_acquire)});
}

void QvnSynthController::ReportWarnings() {
    const uint32_t raised = warnings_.load(std::memory_order_acquire);
    const uint32_t fresh = raised & ~warningsReported_.load(std::memory_order_relaxed);
    if (!fresh) return;
    // Each message once per process, like the block path would have printed it.
    static std::atomic<uint32_t> printed{0};
    const uint32_t mine = fresh & ~printed.fetch_or(fresh);
    warningsReported_.fetch_or(fresh);
    if (mine & kWarnOneInput)
        fprintf(stderr, "QvnSynthController::Process called with 1 input channel: this is not supported. Input will be disabled.");
    if (mine & kWarnOneOutput)
        fprintf(stderr, "QvnSynthController::Process called with 1 output channel: this is not supported. Output will be disabled.");
    if (mine & kWarnVolumeChannels)
        fprintf(stderr, "QvnSynthController::HandleInputVolume: max expected channels is %zu, but was called with %zu channels\n",
                warnValueA_.load(), warnValueB_.load());
    if (mine & kWarnVolumeFrames)
        fprintf(stderr, "QvnSynthController::HandleInputVolume: max expected buffer size is %zu, got buffer with size %zu\n",
                kInputVolumeBufferSize, warnFrames_.load());
}
