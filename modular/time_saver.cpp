/*
 * Decides when a group of modules may stop running and when it must run again. Samples from
 * watched wires pass through a smoothing follower that reloads the group's hold counter while the
 * level is high and counts it down while it is low; at the end of the hold the group goes inactive
 * and the analyzer silences the wires. Waking comes from the mono time saver or a direct wake, and
 * spreads from set to set through wake_next. The active flag, the parent's active_count and the
 * change counter must move together, so the flag is switched only through Activate and Deactivate.
 */
#include "modular/time_saver.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>
#include <string>

#include "modular/chunk.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"

namespace {

// Length of every pool buffer: the synth's chunk.
constexpr int32_t kMaxAnalyzerInputs = 4096;

// The group is borrowed: attach stores the pointer and nothing here frees it, so it must outlive
// the module's processing.
struct AnalyzerState {
    time_saver_group* group;
};

void Counted(time_saver_group* group) noexcept {
    if (group->changes) ++*group->changes;
}

// Call only on an inactive group, and Deactivate only on an active one: each call moves the
// parent's count by one, so a repeated call would count the same group twice. The bounds merely
// keep the count within 0 and group_count.
void Activate(time_saver_group* group) noexcept {
    group->active = 1;
    group->idle_asked = 0;
    Counted(group);
    if (time_saver_set* parent = group->parent) {
        if (parent->active_count < parent->group_count) ++parent->active_count;
    }
}

void Deactivate(time_saver_group* group) noexcept {
    group->active = 0;
    Counted(group);
    if (time_saver_set* parent = group->parent) {
        if (parent->active_count > 0) --parent->active_count;
    }
}

}  // namespace

// ---- groups and sets -------------------------------------------------------------------

void time_saver_group_init(time_saver_group* group) noexcept {
    if (!group) return;
    *group = time_saver_group{kTimeSaverDefaultHold, kTimeSaverDefaultThreshold, 0, 0, 0, 0.0f, nullptr, nullptr, nullptr};
}

// Overwrites the set without freeing it, so a set that already holds groups must go through
// time_saver_set_free first. A count of zero or less succeeds with no groups.
bool time_saver_set_init(time_saver_set* set, int32_t count, int32_t hold_samples, float threshold) noexcept {
    if (!set) return false;
    *set = time_saver_set{nullptr, 0, 0, hold_samples, threshold, nullptr};
    if (count <= 0) return true;
    set->groups = new (std::nothrow) time_saver_group[static_cast<size_t>(count)];
    if (!set->groups) return false;
    set->group_count = count;
    for (int32_t i = 0; i < count; ++i) {
        time_saver_group_init(&set->groups[i]);
        set->groups[i].hold_samples = hold_samples;
        set->groups[i].threshold = threshold;
        // The groups point back at the set's address, so the set must stay where it is while they
        // are in use.
        set->groups[i].parent = set;
    }
    return true;
}

// Clearing the pointer and counts makes a second call harmless, but group pointers handed out
// earlier are dead after this.
void time_saver_set_free(time_saver_set* set) noexcept {
    if (!set) return;
    delete[] set->groups;
    set->groups = nullptr;
    set->group_count = 0;
    set->active_count = 0;
}

void time_saver_wake(time_saver_group* group) noexcept {
    // Stops at a group that was already active, so a looped chain ends too.
    while (group) {
        // Reloaded before the active test, so waking a group that is already awake restarts its
        // hold.
        group->counter = group->hold_samples;
        if (group->active) return;
        Activate(group);
        if (!group->parent) return;
        group = group->parent->wake_next;
    }
}

void time_saver_sleep(time_saver_group* group) noexcept {
    if (!group) return;
    group->counter = 0;
    if (group->active) Deactivate(group);
}

void time_saver_ask_idle(time_saver_group* group) noexcept {
    if (!group) return;
    // Replaces the whole value, dropping the synth's own marks: 7 becomes 1, so the new request
    // has to be listed and armed afresh.
    group->idle_asked = kIdleAsked;
    Counted(group);
}

namespace {

// The follower of time_saver_follow, inlined into the analyzer: the level
// and threshold stay in registers (the samples cannot alias the group), and
// a sounding voice, whose first sample is loud enough, leaves at once.
inline bool Follow(time_saver_group* group, const float* samples, int32_t count) noexcept {
    // A forced group returns before any sample is fed; its level, counter and active flag stay as
    // they were.
    if (group->force && group->force->active_count != 0) return true;
    if (count <= 0 || !samples) return false;
    const float threshold = group->threshold;
    float level = group->smoothed_level;
    for (int32_t i = 0; i < count; ++i) {
        level = time_saver_level_step(level, samples[i]);
        // One loud sample is enough: from level 0, a sample of 1.0 gives 0.05, far above the
        // default threshold of 0.00001.
        if (std::fabs(level) >= threshold) {
            group->smoothed_level = level;
            if (!group->active) {
                Activate(group);
                // Activate touches only this group and its parent's count, so the chain behind the
                // parent has to be woken separately.
                if (group->parent) time_saver_wake(group->parent->wake_next);
            }
            group->counter = group->hold_samples;
            return true;
        }
        // The group sleeps on the first quiet sample after the counter has reached 0: with 2 left,
        // the third one puts it to sleep.
        if (group->counter > 0) {
            --group->counter;
        } else if (group->active) {
            Deactivate(group);
        }
    }
    group->smoothed_level = level;
    return false;
}

}  // namespace

bool time_saver_follow_all(time_saver_group* group, const float* samples, int32_t count) noexcept {
    return group ? Follow(group, samples, count) : false;
}

// ---- analyzer ------------------------------------------------------------------------------

t_module* cpu_time_saver_analyzer_new(const char* construction) noexcept {
    if (!construction) return nullptr;
    float rate = 0.0f;
    int block = 0;
    int inputs = 0;
    std::string name;
    // The string and stream can throw, and an exception leaving this noexcept function would end
    // the program.
    try {
        std::istringstream in{std::string(construction)};
        // Keeps the decimal point a "." whatever the global locale is.
        in.imbue(std::locale::classic());
        if (!(in >> rate >> block >> inputs) || inputs < 0 || inputs > kMaxAnalyzerInputs) {
            report_malformed_construction("cpu_time_saver_analyzer_new", construction);
            return nullptr;
        }
        // The name is optional; a longer one is cut to 63 characters.
        if (in >> name && name.size() > 63) name.resize(63);
    } catch (...) {
        return nullptr;
    }
    return qvn::NewRecord<AnalyzerState>({.factory = "cpu_time_saver_analyzer_new",
                                          .type_key = "cpu_time_saver_analyzer",
                                          .inputs = inputs,
                                          .outputs = 0,
                                          .name = name.c_str(),
                                          .callbacks = {.process = cpu_time_saver_analyzer_process,
                                                        .attach = cpu_time_saver_analyzer_attach,
                                                        .accepts = cpu_time_saver_analyzer_accepts}});
}

void cpu_time_saver_analyzer_process(t_module* m, int32_t frames) noexcept {
    // Called through an analyzer's own record: its state holds the group.
    time_saver_group* group = m ? module_state_as<AnalyzerState>(m)->group : nullptr;
    // A sleeping group is not followed here; something else has to wake it.
    if (!group || !group->active || m->n_inputs <= 0) return;
    // All inputs feed the one follower in turn, so two quiet inputs of 64 frames use up 128
    // samples of hold. The first loud input ends the loop, and sleep is judged only after it.
    for (int32_t i = 1; i <= m->n_inputs; ++i) {
        const float* buffer = module_input_buffer(m, i);
        if (buffer && Follow(group, buffer, frames)) break;
    }
    if (group->active) return;
    // The watched sources will not run while the group sleeps: silence the wires.
    for (int32_t i = 1; i <= m->n_inputs; ++i) {
        const t_buffer_entry& entry = m->buffer_table[i - 1];
        if (!entry.buffer) continue;
        // Clears the full chunk, not just this call's frames, so no old samples remain further
        // along the buffer.
        std::memset(entry.buffer, 0, sizeof(float) * kChunkFrames);
        if (entry.signal) ++entry.signal->writes;  // as any writer of a counted signal
    }
}

int32_t cpu_time_saver_analyzer_accepts(t_module*, int32_t kind) noexcept { return kind == ATTACH_TIME_SAVER ? 1 : 0; }

int32_t cpu_time_saver_analyzer_attach(t_module* m, int32_t kind, ...) noexcept {
    if (!m || kind != ATTACH_TIME_SAVER) return 0;
    va_list list;
    va_start(list, kind);
    // Read as an intptr_t, so the caller must pass the pointer converted to that type.
    auto* group = reinterpret_cast<time_saver_group*>(va_arg(list, intptr_t));
    va_end(list);
    module_state_as<AnalyzerState>(m)->group = group;
    return 1;
}

time_saver_group* cpu_time_saver_analyzer_group(t_module* m) noexcept {
    // The process callback identifies an analyzer; another module's state would be read as the
    // wrong type.
    if (!m || m->process != cpu_time_saver_analyzer_process) return nullptr;
    return module_state_as<AnalyzerState>(m)->group;
}

// ---- mono time saver ----------------------------------------------------------------------

void MonoTimeSaver::Process(uint32_t frames) {
    // Works only while the group sleeps, so a loud input does not extend the hold of a group
    // already awake.
    if (!group_ || group_->active) return;
    const float* inputs[kInputs];
    for (int k = 0; k < kInputs; ++k) inputs[k] = GetInput(k + 1);
    for (uint32_t j = 0; j < frames; ++j) {
        float loudest = 0.0f;
        for (const float* in : inputs) {
            if (in) loudest = std::fmax(loudest, std::fabs(in[j]));
        }
        // Compares the raw peak of the connected inputs, without smoothing, so the group wakes in
        // the block where the sound arrives.
        if (loudest >= threshold_) {
            time_saver_wake(group_);
            return;
        }
    }
}

int MonoTimeSaver::Accepts(int kind) { return kind == ATTACH_TIME_SAVER ? 1 : 0; }

bool MonoTimeSaver::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_TIME_SAVER) return false;
    group_ = args.Next<time_saver_group>();
    if (group_) {
        // The threshold is copied, so a later change in the group is not seen until the next
        // attach. Waking here gives the group one full hold before it can sleep.
        threshold_ = group_->threshold;
        time_saver_wake(group_);
    }
    return true;
}

t_module* create_mono_time_saver(const char* construction) noexcept {
    return create_standard_module<MonoTimeSaver>(construction);
}
