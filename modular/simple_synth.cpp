/*
 * Builds a tree of modules from factories and construction texts, wires them together, and wakes
 * sleeping modules when their parameters change. BuildGraph makes the root, runs the subclass's
 * CreateGraph, adds analyzers for the recorded checks, then binds buffers and flattens the tree
 * into the module list. The add operations register each module by id and keep last_module_ as the
 * default target for later calls. The join flags decide which time-saver group a new module gets,
 * so the Begin and End calls must surround the adds they concern. While blocks run, the parameter
 * setters queue modules in touched_modules_ and PreProcess takes them out again.
 */
#include "modular/simple_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "modular/module.h"
#include "modular/wires.h"
#include "platform/os.h"

namespace {

// Clears bit 31 and keeps the rest, so 0x80000258 and 0x258 both look up module 600.
constexpr uint32_t kModuleIdMask = 0x7FFFFFFFu;

// seconds x rate in single precision, truncated; a script's NaN or an
// enormous value must not reach the float-to-int conversion.
int32_t HoldSamples(int32_t rate, double seconds) noexcept {
    // For example, 48000 x 0.25 s gives 12000 samples.
    const float samples = static_cast<float>(rate) * static_cast<float>(seconds);
    // NaN is the one value that differs from itself. The 0 returned here makes the delay setters
    // fall back to kTimeSaverDefaultHold in the groups.
    if (!(samples == samples)) return 0;
    // 2147483520 is the largest float below 2^31. The next float up is 2^31 itself, which int32_t
    // cannot hold, so the limits are applied before the cast.
    if (samples >= 2147483520.0f) return INT32_MAX;
    if (samples <= -2147483520.0f) return INT32_MIN;
    return static_cast<int32_t>(samples);
}

// The name is the last word of a construction text, so an empty one would leave the reader a word
// short.
std::string BaseName(const char* name) { return name && *name ? std::string(name) : std::string("anonymous"); }

}  // namespace

SimpleSynth::SimpleSynth(const char* name) : name_(name && *name ? name : "MainSynth") {
    // A failure is reported and construction goes on. Later uses of the groups are bounded by
    // group_count.
    if (!time_saver_set_init(&poly_savers_, kPolyTimeSaverGroups, kPolyTimeSaverHold, kTimeSaverDefaultThreshold)) {
        qvn::os::SayProblem("ERROR SimpleSynth::SimpleSynth: out of memory for the voice time savers\n");
    }
    time_saver_group_init(&mono_saver_);
    // TouchModule adds entries only while there is spare capacity, so this reserve is also the
    // limit on modules waiting for a reset.
    touched_modules_.reserve(kTouchedReserve);
}

SimpleSynth::~SimpleSynth() {
    // The tree goes with Synth::Release; what remains here is the synth's own.
    SimpleSynth::Release();
    // Modules point into these groups through their time_saver field, so the groups are freed
    // after Release has taken the modules down.
    time_saver_set_free(&poly_savers_);
}

// Drops the pointers to the modules but frees none of them. Callers free the tree first and call
// this at once, so that no lookup can return a freed module.
void SimpleSynth::ForgetGraph() noexcept {
    root_ = nullptr;
    last_module_ = nullptr;
    module_names_.clear();
    modules_by_id_.clear();
    touched_modules_.clear();
    poly_checks_.clear();
    mono_checks_.clear();
}

// The module list owns the root once BuildGraph has flattened the tree, and its first node is then
// the root. The test must come before Synth::Release, which takes the list down. Afterwards root_
// is null, so a second call skips the free here.
void SimpleSynth::Release() {
    // A root that never made it into the module list (a failed build) is freed here.
    if (root_ && !(modules_ && modules_->module == root_)) module_free(root_);
    Synth::Release();
    ForgetGraph();
}

bool SimpleSynth::ReservedQuery() { return true; }

// ---- modules ------------------------------------------------------------------------------------

t_module* SimpleSynth::AddModule(const char* name, t_module_factory factory, bool saveable, const char* arguments) {
    if (!factory) return nullptr;
    // BuildGraph sets root_ before it calls CreateGraph. Testing it before the factory runs means
    // there is no finished module to free on refusal.
    if (!root_) {
        qvn::os::SayProblem("ERROR SimpleSynth::AddModule: modules are added while the graph is built\n");
        return nullptr;
    }
    return AddMadeModule(MakeModule(name, factory, arguments), name, saveable);
}

// With arguments "2 0.5" and name "osc" the factory reads the rate followed by "1024 2 0.5 osc".
// The 1024 fills the block-size place. An exception, from the string work or from the factory,
// ends as a message and null.
t_module* SimpleSynth::MakeModule(const char* name, t_module_factory factory, const char* arguments) {
    if (!factory) return nullptr;
    try {
        std::string text = std::to_string(sample_rate) + " 1024 ";
        if (arguments && *arguments) {
            text += arguments;
            text += ' ';
        }
        text += BaseName(name);
        return factory(text.c_str());
    } catch (...) {
        qvn::os::SayProblem("ERROR SimpleSynth::AddModule: out of memory\n");
        return nullptr;
    }
}

// Takes ownership of m at once: on refusal the module is freed here, so the caller must not touch
// it after a null result.
t_module* SimpleSynth::AddMadeModule(t_module* m, const char* name, bool saveable) {
    if (!m) return nullptr;
    if (!root_) {
        qvn::os::SayProblem("ERROR SimpleSynth::AddModule: modules are added while the graph is built\n");
        module_free(m);
        return nullptr;
    }
    try {
        m->gui_writer = gui_writer_;
        // The id is taken before the module enters the table, the tree and the id map, so all of
        // them agree on it. Voice copies use up ids as well.
        m->module_id = next_id_++;
        module_table_set(module_table_, m, m->module_id);
        m->saved = 1;
        // From here the root owns the module. The handler below compares the parent to tell
        // whether it still has to free m itself.
        module_add_child(root_, m);
        if (!saveable) module_set_state_locked(m, 1);
        // Modules added between BeginTimeSaver and EndTimeSaver share the one mono group.
        // AddVoices may replace this with a poly group afterwards.
        if (join_mono_saver_) m->time_saver = &mono_saver_;
        last_module_ = m;
        // The key is the name the module itself carries, not the argument. A module added without
        // a name is found by id or as last_module_, and a repeated name makes the map point to the
        // newer module.
        if (name && *name && m->instance_name) module_names_[m->instance_name] = m;
        modules_by_id_[m->module_id] = m;
    } catch (...) {
        qvn::os::SayProblem("ERROR SimpleSynth::AddModule: out of memory\n");
        // A module already under the root is freed with it.
        if (m && m->parent != root_) module_free(m);
        return nullptr;
    }
    return m;
}

t_module* SimpleSynth::AddPolyModule(const char* name, t_module_factory factory, bool saveable,
                                     const char* arguments) {
    return AddPolyModules(nullptr, name, factory, saveable, arguments);
}

t_module* SimpleSynth::AddPolyModules(t_module** out, const char* name, t_module_factory factory, bool saveable,
                                      const char* arguments) {
    // polyphony_ starts at 0, so a graph that never sets it gets single voices.
    if (polyphony_ <= 0) polyphony_ = 1;
    // The first voice is added like any mono module. If that fails, AddVoices receives null and
    // adds nothing.
    return AddVoices(AddModule(name, factory, saveable, arguments), out, name, factory, saveable, arguments);
}

t_module* SimpleSynth::AddMadePolyModule(t_module* first, const char* name, t_module_factory factory, bool saveable,
                                         const char* arguments) {
    if (polyphony_ <= 0) polyphony_ = 1;
    return AddVoices(AddMadeModule(first, name, saveable), nullptr, name, factory, saveable, arguments);
}

t_module* SimpleSynth::AddVoices(t_module* first, t_module** out, const char* name, t_module_factory factory,
                                 bool saveable, const char* arguments) {
    if (!first) return nullptr;
    if (out) out[0] = first;
    // Voice i follows group i, the first voice taking group 0. Voices beyond the last group get no
    // time saver.
    if (join_poly_savers_) first->time_saver = poly_savers_.group_count > 0 ? &poly_savers_.groups[0] : nullptr;
    try {
        const std::string base = BaseName(name);
        // With polyphony 4 and the name "osc" the loop makes osc_2, osc_3 and osc_4. As the first
        // modules of a graph, the four voices get ids 600 to 603.
        for (int32_t i = 1; i < polyphony_; ++i) {
            const std::string voice_name = base + "_" + std::to_string(i + 1);
            t_module* voice = AddModule(voice_name.c_str(), factory, saveable, arguments);
            if (!voice) {
                qvn::os::SayProblem("ERROR SimpleSynth::AddPolyModule: voice %d of %s could not be made\n", i + 1,
                                    base.c_str());
                // The voices made so far stay in the graph and the first is still returned, so a
                // caller can end up with fewer voices than polyphony_. Entries of out from this
                // index on are not written.
                break;
            }
            voice->saved = 0;  // voice copies are not written to the state text
            if (join_poly_savers_) voice->time_saver = i < poly_savers_.group_count ? &poly_savers_.groups[i] : nullptr;
            // Links the copy to the first voice, which is how later calls on the first voice reach
            // its copies.
            module_enslave(first, voice);
            if (out) out[i] = voice;
        }
    } catch (...) {
        qvn::os::SayProblem("ERROR SimpleSynth::AddPolyModule: out of memory\n");
    }
    // Each AddModule above moved last_module_ to a copy. Putting the first voice back lets
    // ConnectToLast and the null-name calls address the whole polyphonic module.
    last_module_ = first;
    return first;
}

void SimpleSynth::SetProcessable(t_module* module, bool processable) {
    if (!module) return;
    module_set_processable(module, processable);
    for (t_voice_node* v = module->voices; v; v = v->next) module_set_processable(v->copy, processable);
}

// ---- connections --------------------------------------------------------------------------------

t_module* SimpleSynth::FindModule(const char* name) const {
    if (!name) return nullptr;
    const auto found = module_names_.find(name);
    return found == module_names_.end() ? nullptr : found->second;
}

t_module* SimpleSynth::FindModuleById(uint32_t module_id) const {
    const auto found = modules_by_id_.find(module_id);
    return found == modules_by_id_.end() ? nullptr : found->second;
}

// Only a null name means the last module. An unknown name gives null, so a misspelt name does not
// silently act on another module.
t_module* SimpleSynth::NamedOrLast(const char* name) const { return name ? FindModule(name) : last_module_; }

int32_t SimpleSynth::ConnectModules(t_module* source, int32_t output, t_module* destination, int32_t input,
                                    bool force_mono) {
    if (!source || !destination) return -1;
    // The destination's voice count decides, not the source's: a single-voice destination gets one
    // plain connection, one with copies is connected voice by voice unless force_mono is set.
    if (force_mono || module_polyphony(destination) == 1) return connect_ports(source, output, destination, input);
    return connect_poly(source, output, destination, input);
}

int32_t SimpleSynth::Connect(const char* source, int32_t output, const char* destination, int32_t input,
                             bool force_mono) {
    return ConnectModules(FindModule(source), output, FindModule(destination), input, force_mono);
}

int32_t SimpleSynth::ConnectToLast(const char* source, int32_t output, int32_t input) {
    return ConnectModules(FindModule(source), output, last_module_, input, false);
}

int32_t SimpleSynth::ConnectPolyToMonoModules(t_module* source, int32_t output, t_module* destination,
                                              int32_t first_input, int32_t step) {
    if (!source || !destination) return -1;
    return connect_poly_to_mono(source, output, destination, first_input, step);
}

int32_t SimpleSynth::ConnectPolyToMono(const char* source, int32_t output, const char* destination,
                                       int32_t first_input, int32_t step) {
    return ConnectPolyToMonoModules(FindModule(source), output, FindModule(destination), first_input, step);
}

int32_t SimpleSynth::ConnectMonoToPolyModules(t_module* source, int32_t first_output, int32_t step,
                                              t_module* destination, int32_t input) {
    if (!source || !destination) return -1;
    return connect_mono_to_poly(source, first_output, step, destination, input);
}

int32_t SimpleSynth::ConnectMonoToPoly(const char* source, int32_t first_output, int32_t step,
                                       const char* destination, int32_t input) {
    return ConnectMonoToPolyModules(FindModule(source), first_output, step, FindModule(destination), input);
}

bool SimpleSynth::Enslave(const char* master, const char* voice) {
    t_module* m = FindModule(master);
    t_module* v = FindModule(voice);
    if (!m || !v) return false;
    module_enslave(m, v);
    return true;
}

bool SimpleSynth::FreeSlaves(const char* name) {
    t_module* m = FindModule(name);
    if (!m) return false;
    module_free_slaves(m);
    return true;
}

void SimpleSynth::AttachToVoices(t_module* module, int32_t kind, void* pointer) {
    if (!module) module = last_module_;
    // If the first module takes no attachments its copies are not tried either.
    if (!module || !module->attach) return;
    const intptr_t word = reinterpret_cast<intptr_t>(pointer);
    module->attach(module, kind, word);
    t_module* voices[kMaxVoices];
    // Lists at most kMaxVoices (256) copies, the size of the array on the stack.
    const int32_t n = module_list_voices(module, voices, kMaxVoices);
    for (int32_t i = 0; i < n; ++i) {
        if (voices[i]->attach) voices[i]->attach(voices[i], kind, word);
    }
}

// ---- CPU time savers ----------------------------------------------------------------------------

void SimpleSynth::BeginPolyTimeSaver() {
    // The used flag stays set after EndPolyTimeSaver, since BuildGraph and Reset read it later.
    // The join flag covers just the modules added until then.
    poly_savers_used_ = 1;
    join_poly_savers_ = 1;
}

void SimpleSynth::EndPolyTimeSaver() { join_poly_savers_ = 0; }

void SimpleSynth::BeginTimeSaver() {
    mono_saver_used_ = 1;
    join_mono_saver_ = 1;
}

// Must be called before CreateGraph returns: the analyzers are added through the same AddModule
// and would otherwise join the mono group too.
void SimpleSynth::EndTimeSaver() { join_mono_saver_ = 0; }

void SimpleSynth::SetPolyTimeSaverDelay(double seconds) {
    const int32_t hold = HoldSamples(sample_rate, seconds);
    // The set keeps the number as computed, while the groups take the default when it is zero or
    // negative.
    poly_savers_.hold_samples = hold;
    for (int32_t i = 0; i < poly_savers_.group_count; ++i) {
        poly_savers_.groups[i].hold_samples = hold > 0 ? hold : kTimeSaverDefaultHold;
    }
}

void SimpleSynth::SetTimeSaverDelay(double seconds) {
    const int32_t hold = HoldSamples(sample_rate, seconds);
    mono_saver_.hold_samples = hold > 0 ? hold : kTimeSaverDefaultHold;
}

void SimpleSynth::SetPolyTimeSaverThreshold(double threshold) {
    // Stored in the set and copied to each group, as the groups carry a threshold of their own.
    poly_savers_.threshold = static_cast<float>(threshold);
    for (int32_t i = 0; i < poly_savers_.group_count; ++i) poly_savers_.groups[i].threshold = poly_savers_.threshold;
}

void SimpleSynth::SetTimeSaverThreshold(double threshold) { mono_saver_.threshold = static_cast<float>(threshold); }

void SimpleSynth::AttachPolyTimeSaver(const char* name) {
    t_module* m = NamedOrLast(name);
    if (!m) return;
    poly_savers_used_ = 1;
    if (m->attach) m->attach(m, ATTACH_POLY_TIME_SAVERS, reinterpret_cast<intptr_t>(&poly_savers_));
}

void SimpleSynth::AttachTimeSaver(const char* name) {
    t_module* m = NamedOrLast(name);
    if (!m) return;
    mono_saver_used_ = 1;
    if (m->attach) m->attach(m, ATTACH_TIME_SAVER, reinterpret_cast<intptr_t>(&mono_saver_));
}

void SimpleSynth::PolyTimeSaverCheck(const char* name, int32_t output) {
    // Null is passed on to mean the last module, while an unknown name adds no check.
    if (!name) {
        AddPolyTimeSaverCheck(nullptr, output);
    } else if (t_module* m = FindModule(name)) {
        AddPolyTimeSaverCheck(m, output);
    }
}

void SimpleSynth::AddPolyTimeSaverCheck(t_module* module, int32_t output) {
    if (!module) module = last_module_;
    if (!module) return;
    poly_savers_used_ = 1;
    try {
        // Just records the pair. AddAnalyzers connects it once the graph is filled, and the order
        // of the calls gives the analyzer's input numbers.
        poly_checks_.push_back({module, output});
    } catch (...) {
        qvn::os::SayProblem("ERROR SimpleSynth::AddPolyTimeSaverCheck: out of memory\n");
    }
}

void SimpleSynth::TimeSaverCheck(const char* name, int32_t output) {
    if (!name) {
        AddTimeSaverCheck(nullptr, output);
    } else if (t_module* m = FindModule(name)) {
        AddTimeSaverCheck(m, output);
    }
}

void SimpleSynth::AddTimeSaverCheck(t_module* module, int32_t output) {
    if (!module) module = last_module_;
    if (!module) return;
    mono_saver_used_ = 1;
    try {
        mono_checks_.push_back({module, output});
    } catch (...) {
        qvn::os::SayProblem("ERROR SimpleSynth::AddTimeSaverCheck: out of memory\n");
    }
}

void SimpleSynth::TouchModule(uint32_t module_id) {
    if (!time_savers_on) return;
    // The interface side may mark ids with bit 31; the module is the same.
    t_module* m = FindModuleById(module_id & kModuleIdMask);
    // Whether the group is asleep is not asked here. PreProcess tests that when it takes the
    // module out, as the group may have changed by then.
    if (!m || !m->time_saver || m->idle_process) return;
    auto remember = [this](t_module* module) {
        // Keeps one entry per module, so a parameter moved many times between blocks leads to a
        // single reset.
        if (std::find(touched_modules_.begin(), touched_modules_.end(), module) != touched_modules_.end()) return;
        // Growing would allocate on the audio thread; the reserve covers every
        // module a graph can address.
        if (touched_modules_.size() < touched_modules_.capacity()) touched_modules_.push_back(module);
    };
    remember(m);
    t_module* voices[kMaxVoices];
    const int32_t n = module_list_voices(m, voices, kMaxVoices);
    for (int32_t i = 0; i < n; ++i) remember(voices[i]);
}

void SimpleSynth::PreProcess(t_midi_input*, float**, int32_t) {
    if (!time_savers_on) return;
    // Takes the most recently touched module first. Entries that need no reset are dropped without
    // using up the block's turn, so three sleeping modules touched together are dealt with over
    // three blocks.
    while (!touched_modules_.empty()) {
        t_module* m = touched_modules_.back();
        touched_modules_.pop_back();
        if (!m->time_saver || m->time_saver->active || m->idle_process) continue;
        if (m->reset) m->reset(m);
        return;  // at most one reset per block
    }
}

void SimpleSynth::Reset() {
    Synth::Reset();
    // Groups that no module or check has used are left alone.
    if (mono_saver_used_) time_saver_sleep(&mono_saver_);
    if (poly_savers_used_) {
        for (int32_t i = 0; i < poly_savers_.group_count; ++i) time_saver_sleep(&poly_savers_.groups[i]);
    }
    // Resets still waiting from before are dropped, not carried over into the next block.
    touched_modules_.clear();
}

void SimpleSynth::SetParameterOldSchool(uint32_t module_id, int32_t param_id, float value) {
    // The module is queued before the value is delivered. The other two setters keep the same
    // order.
    TouchModule(module_id);
    Synth::SetParameterOldSchool(module_id, param_id, value);
}

void SimpleSynth::SetParameterOldSchoolInt(uint32_t module_id, int32_t param_id, int32_t value) {
    TouchModule(module_id);
    Synth::SetParameterOldSchoolInt(module_id, param_id, value);
}

void SimpleSynth::SetParameterInternal(uint32_t module_id, int32_t param_id, float value) {
    TouchModule(module_id);
    Synth::SetParameterInternal(module_id, param_id, value);
}

// ---- graph building -----------------------------------------------------------------------------

void SimpleSynth::AddAnalyzers() {
    if (!mono_checks_.empty()) {
        const std::string count = std::to_string(mono_checks_.size());
        // The number of checks is the analyzer's construction argument. Three checks give the text
        // "3" and use inputs 1 to 3, as ports count from 1.
        t_module* analyzer = AddModule("MonoTimeSaverAnalyzer", cpu_time_saver_analyzer_new, true, count.c_str());
        if (analyzer) {
            analyzer->attach(analyzer, ATTACH_TIME_SAVER, reinterpret_cast<intptr_t>(&mono_saver_));
            const bool mono = module_polyphony(analyzer) == 1;
            for (size_t k = 0; k < mono_checks_.size(); ++k) {
                const TimeSaverCheckEntry& e = mono_checks_[k];
                const auto input = static_cast<int32_t>(k + 1);
                if (mono) {
                    connect_ports(e.module, e.output, analyzer, input);
                } else {
                    connect_poly(e.module, e.output, analyzer, input);
                }
            }
        }
    }
    if (!poly_checks_.empty()) {
        // One analyzer voice per voice of the first watched module, each
        // following its voice's group. A single-voice module gets a single
        // analyzer on group 0, so its checks never fall to an unrelated module.
        polyphony_ = module_polyphony(poly_checks_.front().module);
        const std::string count = std::to_string(poly_checks_.size());
        // Makes as many voices as polyphony_ was just set to, so GetPolyphony reports this number
        // after the build and no longer the one CreateGraph chose.
        t_module* analyzer = AddPolyModule("PolyTimeSaverAnalyzer", cpu_time_saver_analyzer_new, true, count.c_str());
        if (analyzer) {
            const int32_t voices = module_polyphony(analyzer);
            for (int32_t i = 0; i < voices; ++i) {
                t_module* voice = module_voice(analyzer, static_cast<uint32_t>(i));
                // A voice beyond the last group is attached to null, matching AddVoices, which
                // gives such voices no time saver.
                time_saver_group* group = i < poly_savers_.group_count ? &poly_savers_.groups[i] : nullptr;
                if (voice) voice->attach(voice, ATTACH_TIME_SAVER, reinterpret_cast<intptr_t>(group));
            }
            for (size_t k = 0; k < poly_checks_.size(); ++k) {
                const TimeSaverCheckEntry& e = poly_checks_[k];
                const auto input = static_cast<int32_t>(k + 1);
                if (voices > 1) {
                    connect_poly(e.module, e.output, analyzer, input);
                } else {
                    connect_ports(e.module, e.output, analyzer, input);
                }
            }
        }
    }
}

bool SimpleSynth::BuildGraph() {
    // Links the poly set and the mono group to each other before any module is made. Both are
    // members of this object, so the pointers hold as long as the synth lives.
    poly_savers_.wake_next = &mono_saver_;
    mono_saver_.force = &poly_savers_;
    // Starting again at 600 gives a rebuilt graph the same ids when CreateGraph adds its modules
    // in the same order.
    next_id_ = kFirstModuleId;

    try {
        const std::string text = std::to_string(sample_rate) + " 1024 0 0 main_synth " + name_;
        root_ = container_new(text.c_str());
    } catch (...) {
        root_ = nullptr;
    }
    if (!root_) {
        qvn::os::SayProblem("ERROR SimpleSynth::BuildGraph: the root container of %s could not be made\n",
                            name_.c_str());
        return false;
    }
    // The root's id comes from the module table, not from next_id_, so it takes no number from the
    // added modules.
    const int32_t root_id = module_table_next_id(module_table_);
    root_->module_id = static_cast<uint32_t>(root_id);
    module_table_set(module_table_, root_, root_->module_id);
    root_->saved = 1;

    if (!CreateGraph()) {
        // The modules CreateGraph had already added hang under the root and go with it. modules_
        // is not filled yet at this point.
        module_free(root_);
        ForgetGraph();
        return false;
    }
    // Comes after CreateGraph, when the checks are complete, and before the binding and
    // flattening, because the analyzers are modules that need buffers and a place in the list too.
    AddAnalyzers();
    // Without this flag TouchModule and PreProcess return at once.
    if (poly_savers_used_ || mono_saver_used_) time_savers_on = 1;
    module_tree_bind_buffers(buffer_pool_, root_);
    modules_ = FlattenModules(root_);
    if (!modules_) {
        qvn::os::SayProblem("ERROR SimpleSynth::BuildGraph: out of memory\n");
        // Without a list the root still belongs to this function, so it is freed here as after a
        // failed CreateGraph.
        module_free(root_);
        ForgetGraph();
        return false;
    }
    ReloadStructure();
    // Runs last, so a module that reacts to "synth_created" finds the graph connected, its buffers
    // bound and the structure loaded.
    for (t_module_node* node = modules_; node; node = node->next) {
        t_module* m = node->module;
        if (m->notify) m->notify(m, "synth_created", 0);
    }
    return true;
}
