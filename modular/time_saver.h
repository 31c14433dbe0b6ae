#pragma once
// CPU time savers: a synth stops running the modules of a voice (or of the
// whole instrument) while they produce nothing audible.
//
// A group is active while a followed signal stays at or above its threshold
// and for a hold time after it falls below; the synth skips the modules of an
// inactive group (or runs their cheaper idle processing). A set holds one
// group per voice; waking any of its groups wakes the set's wake_next group,
// and a group forced by a set counts as active while any of the set's groups
// is. Analyzer modules (`cpu_time_saver_analyzer`) follow watched outputs and
// let groups fall asleep; MonoTimeSaver modules (`mono_time_saver`) and
// modules given a set or a group wake them.
//
// Everything here runs on the thread that runs the synth's blocks; nothing
// is locked or atomic.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "modular/standard_module.h"

struct time_saver_set;

// What a follower reads and writes every block comes first, within 32
// bytes: of four neighbours in a set's array (48 bytes apart) only one has
// those fields split over two cache lines.
struct time_saver_group {
    int32_t hold_samples;  // samples below the threshold before the group sleeps
    float threshold;       // level at or above which the group is active
    int32_t counter;       // samples of hold left
    uint8_t active;
    // kIdleAsked (the whole value) when one of its modules turns its idle
    // step on (cleared on waking): until then the synth may pass over the
    // group's silenced modules without looking at them. The synth adds its
    // own marks and clears the request once a whole chunk, begun with the
    // request already made, looked at every module of the group.
    uint8_t idle_asked;
    float smoothed_level;
    time_saver_set* force;  // while its active_count is not 0 the group counts as active
    time_saver_set* parent;
    // Counted up whenever the group wakes, sleeps or one of its modules asks for an idle step (null:
    // nobody counts): while the count stands, the synth running the group's modules passes over its
    // silenced ones without looking, and runs the others without looking at the group.
    uint32_t* changes;
};
static_assert(offsetof(time_saver_group, force) + sizeof(time_saver_set*) <= 32);

struct time_saver_set {
    time_saver_group* groups;
    int32_t active_count;
    int32_t group_count;
    int32_t hold_samples;  // the values last given to the groups
    float threshold;
    time_saver_group* wake_next;  // woken whenever one of the set's groups wakes
};

// Values and marks of time_saver_group::idle_asked.
constexpr uint8_t kIdleAsked = 1;
constexpr uint8_t kIdleAskedListed = 2;  // the synth listed the group in this chunk
constexpr uint8_t kIdleAskedArmed = 4;   // asked before this chunk began, nothing unserved since

constexpr int32_t kTimeSaverDefaultHold = 4000;
constexpr float kTimeSaverDefaultThreshold = 0.00001f;

// A fresh group: hold 4000, threshold 0.00001, inactive, no links.
void time_saver_group_init(time_saver_group* group) noexcept;
// `count` groups (each with the given hold and threshold, parent = the set);
// false, leaving an empty set, when the groups cannot be allocated.
bool time_saver_set_init(time_saver_set* set, int32_t count, int32_t hold_samples, float threshold) noexcept;
void time_saver_set_free(time_saver_set* set) noexcept;

// One step of a group's level follower.
inline float time_saver_level_step(float level, float sample) noexcept { return sample * 0.05f + level * 0.95f; }

// The whole follower of time_saver_follow.
bool time_saver_follow_all(time_saver_group* group, const float* samples, int32_t count) noexcept;

// A sounding voice's group is awake, unforced and reaches the threshold at
// its first sample: that case of time_saver_follow, decided from the first
// sample alone. True when it holds (that sample fed); false, with nothing
// changed, when the whole follower has to decide.
inline bool time_saver_follow_first(time_saver_group* group, float first) noexcept {
    if (!group->active || group->force) return false;
    const float level = time_saver_level_step(group->smoothed_level, first);
    if (!(std::fabs(level) >= group->threshold)) return false;
    group->smoothed_level = level;
    group->counter = group->hold_samples;
    return true;
}

// Feeds samples into the group's follower; true when the group is forced or
// a sample reached the threshold (the samples after it are not fed). The
// usual case (time_saver_follow_first) is decided here without a call.
inline bool time_saver_follow(time_saver_group* group, const float* samples, int32_t count) noexcept {
    if (group && count > 0 && samples && time_saver_follow_first(group, samples[0])) return true;
    return time_saver_follow_all(group, samples, count);
}
// The wake chain: reloads the group's counter, activates it and its
// parent's wake_next chain.
void time_saver_wake(time_saver_group* group) noexcept;
// Counter 0 and inactive (the parent's count drops); the level is kept.
void time_saver_sleep(time_saver_group* group) noexcept;
// One of the group's modules turned its idle step on (see idle_asked).
void time_saver_ask_idle(time_saver_group* group) noexcept;

// ---- analyzer module ----------------------------------------------------------------------
// Factory of type `cpu_time_saver_analyzer`: "rate block inputs name". One
// input per watched output, no outputs; follows the group attached with
// kind 7. Only SimpleSynth::BuildGraph makes these.
t_module* cpu_time_saver_analyzer_new(const char* construction) noexcept;
void cpu_time_saver_analyzer_process(t_module* m, int32_t frames) noexcept;
int32_t cpu_time_saver_analyzer_accepts(t_module* m, int32_t kind) noexcept;
int32_t cpu_time_saver_analyzer_attach(t_module* m, int32_t kind, ...) noexcept;
time_saver_group* cpu_time_saver_analyzer_group(t_module* m) noexcept;

// ---- mono time saver -----------------------------------------------------------------------
// Wakes its group (attach kind 7) at the first frame where one of its four
// inputs reaches the group's threshold.
class MonoTimeSaver : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mono_time_saver";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 0;
    static constexpr float kInitialThreshold = 0.0000001f;

    void Process(uint32_t frames) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    time_saver_group* GetGroup() const noexcept { return group_; }
    float GetThreshold() const noexcept { return threshold_; }

private:
    time_saver_group* group_ = nullptr;
    float threshold_ = kInitialThreshold;
};

// Factory of type `mono_time_saver`: "rate block name".
t_module* create_mono_time_saver(const char* construction) noexcept;
