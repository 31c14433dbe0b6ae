#include "modular/synth.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <new>
#include <ostream>
#include <sstream>

#include "modular/audio_thread.h"
#include "modular/midi_event.h"
#include "modular/midi_learn.h"
#include "modular/state_text.h"
#include "modular/sync_input.h"
#include "modular/synth_queues.h"
#include "modular/time_saver.h"
#include "parameters/parameter.h"
#include "parameters/smooth_var.h"
#include "platform/os.h"

namespace {

constexpr uint32_t kModuleIdMask = 0x7FFFFFFFu;  // bit 31 marks ids on the interface side
constexpr int kSpareLearnLinks = 32;
constexpr int kMidiChannels = 16;

intptr_t Word(const void* p) noexcept { return reinterpret_cast<intptr_t>(p); }

bool PushFront(t_module_node** list, t_module* module) noexcept {
    auto* node = new (std::nothrow) t_module_node{module, *list};
    if (!node) return false;
    *list = node;
    return true;
}

// Appends the pre-order of `module` and its following siblings after *tail.
// Recursion follows the depth of the tree only.
bool FlattenInto(t_module* module, t_module_node**& tail) noexcept {
    for (; module; module = module->next_sibling) {
        auto* node = new (std::nothrow) t_module_node{module, nullptr};
        if (!node) return false;
        *tail = node;
        tail = &node->next;
        if (!FlattenInto(module->first_child, tail)) return false;
    }
    return true;
}

void SetOrdinaryLoadOfSaved(t_module* module, bool on) noexcept {
    for (; module; module = module->next_sibling) {
        if (!module->saved) continue;
        SetOrdinaryLoadOfSaved(module->first_child, on);
        if (on) {
            module_set_ordinary_load(module);
        } else {
            module_clear_ordinary_load(module);
        }
    }
}

// The sleeping groups whose modules were looked at in this chunk because
// one of them asked for an idle step (see time_saver_group::idle_asked).
struct IdleRequests {
    time_saver_group** groups;
    size_t count;
    size_t capacity;
    bool marks_changed;  // a leaf's silence mark was set or cleared
};

// After the chunk: a request that was already there when the chunk began
// has had every module of its group looked at, so it is cleared; one made
// since is armed for the next chunk.
void SettleIdleRequests(IdleRequests& requests) noexcept {
    for (size_t i = 0; i < requests.count; ++i) {
        time_saver_group* group = requests.groups[i];
        const uint8_t asked = group->idle_asked;
        if (!(asked & kIdleAskedListed)) continue;  // asked again, or woken, since it was listed
        group->idle_asked = (asked & kIdleAskedArmed) ? 0 : static_cast<uint8_t>(kIdleAsked | kIdleAskedArmed);
    }
    requests.count = 0;
}

// A sleeping source's outputs would otherwise repeat its last chunk into
// everything downstream: they are zeroed once (the leaf's silence mark
// tells the synth it did so) and hold zeros until it wakes.
__attribute__((noinline)) void RunSleepingLeaf(t_leaf& leaf, int32_t chunk, IdleRequests& requests) noexcept {
    t_module* m = leaf.module;
    time_saver_group* group = leaf.group;
    // Silenced with nothing to step is decided without touching the record
    // unless the group was told that one of its modules now has an idle step.
    if (leaf.silenced) {
        const uint8_t asked = group->idle_asked;
        if (!asked) return;
        if (!(asked & kIdleAskedListed) && requests.count < requests.capacity) {
            group->idle_asked = static_cast<uint8_t>(asked | kIdleAskedListed);
            requests.groups[requests.count++] = group;
        }
        if (!m->idle_process) return;
    }
    if (!m->processable) {
        // An idle step this chunk could not run: the request stays.
        if (leaf.silenced) group->idle_asked &= static_cast<uint8_t>(~kIdleAskedArmed);
        return;
    }
    if (m->idle_process && m->time_saver) {
        if (leaf.silenced) {
            leaf.silenced = 0;
            requests.marks_changed = true;
        }
        m->idle_process(m, chunk);
    } else if (!leaf.silenced) {
        module_silence_outputs(m);
        leaf.silenced = 1;
        requests.marks_changed = true;
    }
}

// A leaf of the run list (time savers on) that is not plain: as RunLeaf,
// reading the list's copy of the leaf; the leaf array is touched only when
// its mark changes.
__attribute__((noinline)) void RunListedLeaf(t_run_entry& entry, t_leaf* leaves, int32_t chunk,
                                             IdleRequests& requests) noexcept {
    time_saver_group* group = entry.group;
    if (group && !group->active) {
        RunSleepingLeaf(leaves[entry.leaf], chunk, requests);
        return;
    }
    t_module* m = entry.module;
    if (!m->processable) return;
    if (entry.silenced) {
        leaves[entry.leaf].silenced = 0;
        entry.silenced = 0;
        requests.marks_changed = true;
    }
    if (m->process) {
        m->process(m, chunk);
    } else if (m->idle_process && m->time_saver) {
        m->idle_process(m, chunk);
    }
}

inline __attribute__((always_inline)) void RunLeaf(t_leaf& leaf, int32_t chunk, bool savers,
                                                   IdleRequests& requests) noexcept {
    time_saver_group* group = leaf.group;
    if (savers && group && !group->active) {
        RunSleepingLeaf(leaf, chunk, requests);
        return;
    }
    t_module* m = leaf.module;
    if (!m->processable) return;
    if (leaf.silenced) {
        leaf.silenced = 0;
        requests.marks_changed = true;
    }
    if (m->process) {
        m->process(m, chunk);
    } else if (m->idle_process && savers && m->time_saver) {
        m->idle_process(m, chunk);
    }
}

// The requester of a learn or unlearn took one use of each channel tracker
// (so that every channel reports its controllers meanwhile); these are
// given back once the request is done.
void ReleaseTrackerUses(t_midi_input* input) noexcept {
    if (!input) return;
    for (int channel = 0; channel < kMidiChannels; ++channel) midi_input_release_channel(input, channel);
}

}  // namespace

void module_node_list_free(t_module_node* list) noexcept {
    while (list) {
        t_module_node* next = list->next;
        delete list;
        list = next;
    }
}

Synth::Synth() noexcept = default;

Synth::~Synth() { Synth::Release(); }

bool Synth::Init(intptr_t, intptr_t, QvnGuiQueueWriter* gui_writer, QvnSynthQueue* synth_queue, int32_t rate,
                 t_midi_input* midi_input, CSyncInputPort* sync_input, int32_t, int32_t) {
    if (module_table_) Release();
    // Modules that draw from the C library's generator get a new sequence per run.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    module_table_ = module_table_new();
    gui_writer_ = gui_writer;
    synth_queue_ = synth_queue;
    sample_rate = rate;
    string_message_ = param_message{};
    string_message_.kind = PARAM_STRING;
    try {
        string_value_.reserve(kStringReserve);
    } catch (...) {
        // SetParameterString grows it when needed.
    }
    chunk_frames = kChunkFrames;
    buffer_pool_ = buffer_pool_new(chunk_frames);
    midi_learn_spare_fill(&spare_links_, kSpareLearnLinks);
    if (!module_table_ || !buffer_pool_ || !BuildGraph()) {
        if (!module_table_ || !buffer_pool_) qvn::os::SayProblem("ERROR Synth::Init: out of memory\n");
        module_table_free(module_table_);
        module_table_ = nullptr;
        buffer_pool_free(buffer_pool_);
        buffer_pool_ = nullptr;
        return false;
    }
    if (!BuildLeafArray()) {
        qvn::os::SayProblem("ERROR Synth::Init: out of memory\n");
        return false;
    }
    for (t_module_node* node = modules_; node; node = node->next) {
        t_module* m = node->module;
        if (!m->accepts) continue;
        if (m->accepts(m, ATTACH_AUDIO_OUTPUTS) && !PushFront(&output_modules_, m)) return false;
        if (m->accepts(m, ATTACH_AUDIO_INPUT) && !PushFront(&input_modules_, m)) return false;
        const int32_t channel = m->accepts(m, ATTACH_MIDI_INPUT);
        if (channel != 0) {
            if (!PushFront(&midi_modules_, m)) return false;
            if (midi_input) {
                midi_input_acquire_channel(midi_input, channel - 1);
                if (m->attach) m->attach(m, ATTACH_MIDI_INPUT, Word(midi_input), intptr_t{0});
            }
        }
        if (sync_input && m->accepts(m, ATTACH_SYNC_INPUT) && m->attach) {
            m->attach(m, ATTACH_SYNC_INPUT, Word(sync_input));
        }
    }
    if (midi_input) counted_input_ = midi_input;
    return BuildBlockAttachArray();
}

bool Synth::BuildBlockAttachArray() noexcept {
    auto count = [](const t_module_node* list) {
        uint32_t n = 0;
        for (; list; list = list->next) ++n;
        return n;
    };
    block_outputs_ = count(output_modules_);
    block_inputs_ = count(input_modules_);
    block_midi_ = count(midi_modules_);
    const uint32_t total = block_outputs_ + block_inputs_ + block_midi_;
    block_attach_ = new (std::nothrow) t_module*[total > 0 ? total : 1];
    if (!block_attach_) return false;
    t_module** at = block_attach_;
    for (const t_module_node* list : {output_modules_, input_modules_, midi_modules_}) {
        for (; list; list = list->next) *at++ = list->module;
    }
    return true;
}

void Synth::CountTrackerUses(t_midi_input* midi_input) noexcept {
    for (t_module_node* node = midi_modules_; node; node = node->next) {
        t_module* m = node->module;
        const int32_t channel = m->accepts ? m->accepts(m, ATTACH_MIDI_INPUT) : 0;
        if (channel != 0) midi_input_acquire_channel(midi_input, channel - 1);
    }
    counted_input_ = midi_input;
}

void Synth::AttachMidiInput(t_midi_input* midi_input) noexcept {
    // A graph built without an input counts the uses when it gets one, so
    // that records which move their channel later release a counted use.
    if (midi_input && midi_input != counted_input_) CountTrackerUses(midi_input);
    t_module* const* midi = block_attach_ + block_outputs_ + block_inputs_;
    for (uint32_t i = 0; i < block_midi_; ++i) {
        t_module* m = midi[i];
        if (m->attach_midi) {
            m->attach_midi(m, midi_input);
        } else if (m->attach) {
            m->attach(m, ATTACH_MIDI_INPUT, Word(midi_input), intptr_t{0});
        }
    }
}

bool Synth::BuildLeafArray() noexcept {
    FreeLeafArray();
    auto listed = [](const t_module* m) { return !m->first_child && m->processable; };
    size_t count = 0;
    for (t_module_node* node = modules_; node; node = node->next) count += listed(node->module) ? 1 : 0;
    if (count == 0) return true;
    leaves_ = new (std::nothrow) t_leaf[count];
    if (!leaves_) return false;
    for (t_module_node* node = modules_; node; node = node->next) {
        t_module* m = node->module;
        if (!listed(m)) continue;
        // An analyzer does nothing while the group it follows sleeps.
        time_saver_group* group = m->time_saver ? m->time_saver : cpu_time_saver_analyzer_group(m);
        leaves_[leaf_count_++] = t_leaf{m, group, 0};
        m->processable_changes = &group_changes_;  // switched on or off: the run list is made again
    }
    // Each leaf lists its group at most once per chunk. Without the list
    // requests are never cleared: every chunk looks at the groups' modules.
    idle_requests_ = new (std::nothrow) time_saver_group*[leaf_count_];

    // The run list may pass over a leaf only while its group's changes are
    // counted here: a group another synth counts already (shared) keeps
    // counting there, and this synth walks the whole array every chunk.
    bool counted = true;
    for (size_t i = 0; i < leaf_count_; ++i) {
        time_saver_group* group = leaves_[i].group;
        if (!group) continue;
        if (!group->changes) group->changes = &group_changes_;
        if (group->changes != &group_changes_) counted = false;
    }
    if (counted) run_ = new (std::nothrow) t_run_entry[leaf_count_];
    run_count_ = 0;
    run_stale_ = true;
    return true;
}

void Synth::FreeLeafArray() noexcept {
    for (size_t i = 0; i < leaf_count_; ++i) {
        if (leaves_[i].module->processable_changes == &group_changes_) leaves_[i].module->processable_changes = nullptr;
        time_saver_group* group = leaves_[i].group;
        if (group && group->changes == &group_changes_) group->changes = nullptr;
    }
    delete[] leaves_;
    leaves_ = nullptr;
    delete[] idle_requests_;
    idle_requests_ = nullptr;
    delete[] run_;
    run_ = nullptr;
    run_count_ = 0;
    leaf_count_ = 0;
}

void Synth::BuildRunList() noexcept {
    run_count_ = 0;
    for (size_t i = 0; i < leaf_count_; ++i) {
        const t_leaf& leaf = leaves_[i];
        const time_saver_group* group = leaf.group;
        if (leaf.silenced) {
            if (group && !group->active && !group->idle_asked) continue;
        } else if (!leaf.module->processable) {
            // Switched off and not silenced: nothing runs or changes until it
            // is switched on, which counts in group_changes_.
            continue;
        }
        const bool awake = !group || group->active;
        const bool plain = awake && leaf.module->processable && !leaf.silenced;
        run_[run_count_++] =
            t_run_entry{leaf.module, leaf.group, static_cast<uint32_t>(i), leaf.silenced, static_cast<uint8_t>(plain)};
    }
    run_stamp_ = group_changes_;
    run_stale_ = false;
}

void Synth::RunChunk(int32_t chunk) noexcept {
    const bool savers = time_savers_on != 0;
    IdleRequests requests{idle_requests_, 0, idle_requests_ ? leaf_count_ : 0, false};
    size_t from = 0;  // where the walk over the whole array starts
    if (run_ && savers) {
        if (run_stale_ || run_stamp_ != group_changes_) BuildRunList();
        from = leaf_count_;
        const uint32_t stamp = run_stamp_;
        t_run_entry* const end = run_ + run_count_;
        for (t_run_entry* at = run_; at != end; ++at) {
            t_run_entry& entry = *at;
            t_module* m = entry.module;
            if (entry.plain && m->process) {
                m->process(m, chunk);
            } else {
                RunListedLeaf(entry, leaves_, chunk, requests);
            }
            if (stamp != group_changes_) {
                // A group woke, fell asleep or was asked for an idle step, or
                // a leaf was switched: leaves passed over from here on may
                // have work this chunk, and the entries' marks may be out of
                // date.
                from = entry.leaf + 1;
                break;
            }
        }
    } else {
        run_stale_ = true;
    }
    for (size_t i = from; i < leaf_count_; ++i) RunLeaf(leaves_[i], chunk, savers, requests);
    if (requests.marks_changed || requests.count != 0) run_stale_ = true;
    SettleIdleRequests(requests);
}

void Synth::FreeLists() noexcept {
    FreeLeafArray();
    module_node_list_free(midi_modules_);
    midi_modules_ = nullptr;
    counted_input_ = nullptr;
    module_node_list_free(output_modules_);
    output_modules_ = nullptr;
    module_node_list_free(input_modules_);
    input_modules_ = nullptr;
    delete[] block_attach_;
    block_attach_ = nullptr;
    block_outputs_ = 0;
    block_inputs_ = 0;
    block_midi_ = 0;
}

void Synth::Release() {
    FreeLists();
    if (modules_) {
        module_free(modules_->module);  // the root, and with it the whole tree
        module_node_list_free(modules_);
        modules_ = nullptr;
    }
    module_table_free(module_table_);
    module_table_ = nullptr;
    buffer_pool_free(buffer_pool_);
    buffer_pool_ = nullptr;
    midi_learn_spare_free(&spare_links_);
    std::string().swap(string_value_);
}

bool Synth::ProcessStereo(t_midi_input* midi_input, float** outputs, int32_t frames, AudioInSource* audio_input) {
    return Process(midi_input, outputs, frames, audio_input, 2);
}

bool Synth::Process(t_midi_input* midi_input, float** outputs, int32_t frames, AudioInSource* audio_input,
                    int32_t output_channels) {
    const qvn::AudioBlockScope in_block;
    PreProcess(midi_input, outputs, frames);

    if (synth_queue_) {
        param_message message{};
        while (synth_queue_->Pop(&message)) {
            if (message.kind != 0 && module_table_get(module_table_, message.module_id)) {
                module_table_dispatch(module_table_, &message);
            } else {
                // Nobody receives it, so nobody would free what it carries.
                param_message_release(&message);
            }
            message = param_message{};
        }
    }

    // The lists hold only modules whose accepts answered, so attach is set
    // unless a record cleared it afterwards.
    for (uint32_t i = 0; i < block_outputs_; ++i) {
        t_module* m = block_attach_[i];
        if (m->attach_outputs) {
            m->attach_outputs(m, outputs, output_channels);
        } else if (m->attach) {
            m->attach(m, ATTACH_AUDIO_OUTPUTS, Word(outputs), intptr_t{output_channels});
        }
    }
    // Every block, a block without input too (null): the source of an
    // earlier block lived only for that block, and an input module kept it.
    for (uint32_t i = 0; i < block_inputs_; ++i) {
        t_module* m = block_attach_[block_outputs_ + i];
        if (m->attach) m->attach(m, ATTACH_AUDIO_INPUT, Word(audio_input));
    }
    AttachMidiInput(midi_input);

    int32_t remaining = frames;
    while (remaining > 0) {
        const int32_t chunk = remaining < chunk_frames ? remaining : chunk_frames;
        ChunkPreProcess(midi_input, outputs, chunk);
        if (!SkipChunk(chunk)) RunChunk(chunk);
        ChunkPostProcess(midi_input, outputs, chunk);
        buffer_pool_advance_events(buffer_pool_, chunk);
        remaining -= chunk;
        // The next chunk sees its events relative to its own start; after the
        // last chunk the list stays as the owner filled it.
        if (remaining > 0 && midi_input) midi_input->events.Advance(static_cast<uint32_t>(chunk));
    }

    ApplyMidiControllers(midi_input);
    PostProcess(midi_input, outputs, frames);
    return true;
}

void Synth::PreProcess(t_midi_input*, float**, int32_t) {}
void Synth::PostProcess(t_midi_input*, float**, int32_t) {}
void Synth::ChunkPreProcess(t_midi_input*, float**, int32_t) {}
void Synth::ChunkPostProcess(t_midi_input*, float**, int32_t) {}
void Synth::ReservedHookA() {}
void Synth::ReservedHookB() {}
bool Synth::SkipChunk(int32_t) { return false; }

void Synth::WriteSkeleton(t_module* module, std::ostream& out) {
    for (; module; module = module->next_sibling) {
        if (!module->saved) continue;
        // A record without a name still writes a word, or the line would not read back.
        const char* type_key = module->type_key && *module->type_key ? module->type_key : "-";
        const char* name = module->instance_name && *module->instance_name ? module->instance_name : "-";
        out << type_key << ' ' << name << " version " << module->version << " {\n";
        WriteSkeleton(module->first_child, out);
        out << "}\n";
    }
}

void Synth::ReloadStructure() {
    if (!modules_ || !modules_->module) return;
    t_module* root = modules_->module;
    try {
        std::stringstream text;
        text.imbue(std::locale::classic());
        WriteSkeleton(root, text);
        const bool was_set = reload_flag_ != 0;
        if (was_set) {
            SetOrdinaryLoadOfSaved(root, false);
            reload_flag_ = 0;
        }
        LoadModuleState(kRootModuleId, text, false);
        if (was_set) {
            SetOrdinaryLoadOfSaved(root, true);
            reload_flag_ = 1;
        }
    } catch (...) {
        SetOrdinaryLoadOfSaved(root, true);
        reload_flag_ = 1;
        qvn::os::SayProblem("ERROR Synth::ReloadStructure: out of memory\n");
    }
}

t_module* Synth::GetModule(uint32_t module_id) { return module_table_get(module_table_, module_id); }

int32_t Synth::LoadModuleState(uint32_t module_id, std::istream& in, bool reset) {
    t_module* m = GetModule(module_id);
    if (!m) return -1;
    const int32_t result = module_load_state(m, &in);
    if (module_id == kRootModuleId && reset) Reset();
    return result;
}

int32_t Synth::SaveModuleState(uint32_t module_id, std::ostream& out) {
    t_module* m = GetModule(module_id);
    return m ? module_save_state(m, &out) : -1;
}

int32_t Synth::LoadModulePart(uint32_t module_id, std::istream& in, int32_t selector) {
    t_module* m = GetModule(module_id);
    return m ? module_read_part(m, &in, selector) : -1;
}

int32_t Synth::SaveModulePart(uint32_t module_id, std::ostream& out, int32_t selector) {
    t_module* m = GetModule(module_id);
    return m ? module_save_part(m, &out, selector) : -1;
}

void Synth::Reset() {
    buffer_pool_clear(buffer_pool_);
    for (t_module_node* node = modules_; node; node = node->next) {
        if (node->module->reset) node->module->reset(node->module);
    }
}

void Synth::SettleParameters() noexcept {
    for (t_module_node* node = modules_; node; node = node->next) {
        if (!node->module->params) continue;
        for (t_param_link* link = node->module->params->first; link; link = link->next) {
            if (!link->param) continue;
            for (int i = 0; i < link->param->GetSmoothVarCount(); ++i)
                if (t_smooth_var* v = link->param->GetSmoothVar(i)) v->Snap();
        }
    }
}

void Synth::ControlTick() noexcept {
    for (t_module_node* node = modules_; node; node = node->next)
        if (t_module* m = node->module; m->notify) m->notify(m, kControlTickNotice, 0);
}

void Synth::ApplyLinks(int learn_channel, int control, int value) {
    for (t_midi_learn_link* link = midi_learn_first(module_table_, learn_channel, control); link;
         link = midi_learn_next(link)) {
        t_module* m = link->module;
        if (!m) continue;
        const float x = midi_learn_value(link, value);
        SetParameterOldSchool(m->module_id, static_cast<int32_t>(link->parameter_id), x);
        if (m->saved && gui_writer_) gui_writer_->PostInt(m, static_cast<int32_t>(link->parameter_id), static_cast<int32_t>(x));
    }
}

void Synth::ApplyMidiControllers(t_midi_input* midi_input) {
    if (!module_table_) return;
    if (unlearn_request) {
        midi_learn_remove(midi_input, module_table_, GetModule(learn_module_id), learn_parameter_id, &spare_links_);
        ReleaseTrackerUses(midi_input);
        unlearn_request = 0;
    }
    if (!midi_input) return;
    // Most blocks feed no tracker: no controller to walk to, and the cursor
    // stays where a finished walk leaves it.
    if (!midi_input->fed && midi_input->cursor_channel == 0 && midi_input->cursor_index == 0) return;
    int channel = 0;
    int control = 0;
    int value = 0;
    while (midi_input_next_controller(midi_input, &channel, &control, &value)) {
        if (!apply_controllers) continue;
        if (midi_input_get_omni(midi_input)) {
            for (int learn_channel = 1; learn_channel <= kLearnChannels; ++learn_channel) {
                ApplyLinks(learn_channel, control, value);
            }
        } else {
            ApplyLinks(channel + 1, control, value);
            if (channel == midi_input_get_channel(midi_input)) ApplyLinks(kLearnChannels, control, value);
        }
        if (learn_module_id != 0 && channel != kMidiOmniTracker && learn_request) {
            // The link keeps one use of its channel's tracker (released when
            // it is removed); a link that could not be made keeps none. The
            // use is taken before the requester's are given back, so the
            // tracker is never freed in between.
            if (midi_learn_add(module_table_, GetModule(learn_module_id), learn_parameter_id, channel + 1, control,
                               0.0f, 1.0f, &spare_links_)) {
                midi_input_acquire_channel(midi_input, channel);
            }
            ReleaseTrackerUses(midi_input);
            learn_request = 0;
        }
    }
}

void Synth::SetMidiLearnMin() {
    const float x = GetParameterValue(learn_module_id, static_cast<int32_t>(learn_parameter_id)) / 127.0f;
    midi_learn_set_min(module_table_, GetModule(learn_module_id), learn_parameter_id, x);
}

void Synth::SetMidiLearnMax() {
    const float x = GetParameterValue(learn_module_id, static_cast<int32_t>(learn_parameter_id)) / 127.0f;
    midi_learn_set_max(module_table_, GetModule(learn_module_id), learn_parameter_id, x);
}

bool Synth::HasMidiLearn() { return midi_learn_has(module_table_, GetModule(learn_module_id), learn_parameter_id); }

t_module* Synth::GetLearnModule() { return GetModule(learn_module_id); }

uint32_t Synth::GetLearnParameter() { return learn_parameter_id; }

float Synth::GetParameterValue(uint32_t module_id, int32_t param_id) {
    t_module* m = GetModule(module_id);
    if (!m || !m->get_parameter) return 0.0f;
    param_message answer{};
    if (m->get_parameter(m, param_id, &answer) != 0) return 0.0f;
    if (answer.kind == PARAM_OLD_SCHOOL_INT) return static_cast<float>(answer.value.as_int);
    if (answer.kind == PARAM_OLD_SCHOOL_FLOAT) return answer.value.as_float;
    return 0.0f;
}

void Synth::Deliver(param_message& message) noexcept {
    message.module_id &= kModuleIdMask;
    module_table_dispatch(module_table_, &message);
}

namespace {
param_message ValueMessage(int32_t kind, uint32_t module_id, int32_t param_id) {
    param_message message{};
    message.kind = kind;
    message.param_id = param_id;
    message.module_id = module_id;
    return message;
}
}  // namespace

void Synth::SetParameterOldSchool(uint32_t module_id, int32_t param_id, float value) {
    param_message message = ValueMessage(PARAM_OLD_SCHOOL_FLOAT, module_id, param_id);
    message.value.as_float = value;
    Deliver(message);
}

void Synth::SetParameterOldSchoolInt(uint32_t module_id, int32_t param_id, int32_t value) {
    param_message message = ValueMessage(PARAM_OLD_SCHOOL_INT, module_id, param_id);
    message.value.as_int = value;
    Deliver(message);
}

void Synth::SetParameterInternal(uint32_t module_id, int32_t param_id, float value) {
    param_message message = ValueMessage(PARAM_INTERNAL, module_id, param_id);
    message.value.as_float = value;
    Deliver(message);
}

void Synth::SetParameterString(uint32_t module_id, int32_t param_id, const char* text) {
    try {
        if (string_value_.capacity() < kStringReserve) string_value_.reserve(kStringReserve);
        string_value_.assign(text ? text : "");
    } catch (...) {
        qvn::os::SayProblem("ERROR Synth::SetParameterString: out of memory\n");
        return;
    }
    string_message_.kind = PARAM_STRING;
    string_message_.param_id = param_id;
    string_message_.module_id = module_id;
    string_message_.value.as_ptr = &string_value_;
    string_message_.owns = 0;
    Deliver(string_message_);
}

t_module_node* Synth::FlattenModules(t_module* module) {
    t_module_node* list = nullptr;
    t_module_node** tail = &list;
    if (!FlattenInto(module, tail)) {
        module_node_list_free(list);
        return nullptr;
    }
    return list;
}

void Synth::AttachSyncInput(CSyncInputPort* sync_input) {
    for (t_module_node* node = modules_; node; node = node->next) {
        t_module* m = node->module;
        if (m->accepts && m->accepts(m, ATTACH_SYNC_INPUT) && m->attach) m->attach(m, ATTACH_SYNC_INPUT, Word(sync_input));
    }
}
