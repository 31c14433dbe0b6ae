#pragma once
// The sixteen-step pattern sequencer shared by every sequencer type: 32
// patterns (plus a silent one that songs select for an empty entry), a clock
// of its own or an external one, start/stop/rewind inputs, five play modes,
// gate timers and, for the song types, songs of patterns.
//
// Time runs in ticks: one rising edge of the clock; a step lasts 60 ticks.
// The internal clock (the shared PulseClock) makes 240 ticks per beat, so a
// step is a sixteenth note.
//
// Framework-free: the owner hands the input and output buffers to Process and
// receives interface updates through a Poster. Nothing here allocates after
// construction.
#include <cstdint>

#include "modular/sync/pulse_clock.h"
#include "platform/random.h"

namespace qvn::sequencers {

// What a step holds and what the type outputs for it.
enum class StepFamily : int32_t { kDualGate, kSingleGate, kVoltage, kMulti };

// One step; each family uses its own fields (the multi sequencer's gate and
// delay are gate1 and delay1, the single gate's gate is gate1).
struct Step {
    int32_t gate1 = 0, gate2 = 0;
    float delay1 = 0.0f, delay2 = 0.0f;
    int32_t value = 64;  // control voltage 0..127, 64 is 0
    int32_t note = 60, fine = 63;
    float velocity = 100.0f / 127.0f;
    int32_t slide = 0;
};

constexpr int32_t kSteps = 16;
constexpr int32_t kPatterns = 32;
constexpr int32_t kSilentPattern = 32;
constexpr int32_t kSongs = 8;
constexpr int32_t kSongEntries = 1000;
constexpr int32_t kTicksPerStep = 60;

struct Pattern {
    Step steps[kSteps];
    int32_t active_last = 15;
    int32_t selected_last = 15;
    int32_t lit_button = 127;
    int32_t shuffle_length = 15;
    int32_t glide = 0;
};

struct SongEntry {
    int32_t pattern = 0;  // 0 the end of the song; n pattern n - 1
    int32_t loop_mark = 0;  // 1 loop start, 2 loop end
    int32_t loop_count = 0;
    int32_t repeat_count = 0;
    int32_t play_mode_change = 0;  // 1..4 set play mode 0..3
};

struct Song {
    SongEntry entries[kSongEntries];
    int32_t play_position = 0;
    int32_t edit_position = 0;
    int32_t loop_start = 0;
    int32_t loop_count = 1;
    int32_t loop_counter = 1;
    int32_t repeat_target = 1;
    int32_t repeat_counter = 0;
    int32_t last_used = 0;
    int32_t start_position = 0;
};

// Receives the interface updates: Post asks the owner to send the answer of
// `id`; PostInt sends a value directly.
class Poster {
public:
    virtual void Post(int32_t id) noexcept = 0;
    virtual void PostInt(int32_t id, int32_t value) noexcept = 0;

protected:
    ~Poster() = default;
};

// Message ids shared by the types.
enum MessageId : int32_t {
    kMsgPlay = 1,
    kMsgStop = 2,
    kMsgTempoCoarse = 4,
    kMsgTempoFine = 5,
    kMsgSwing = 6,
    kMsgPlayMode = 7,
    kMsgReshuffle = 8,
    kMsgClockSource = 10,
    kMsgSongMode = 11,
    kMsgPitchDisplay = 12,
    kMsgOnce = 14,
    kMsgPlayFromPosition = 15,
    kMsgLastStep = 112,
    kMsgPattern = 10000,
    kMsgSong = 10001,
    kMsgGlide = 10004,
};

enum PlayMode : int32_t { kForward = 0, kBackward = 1, kPingPong = 2, kShuffle = 3, kRandom = 4 };

class StepSequencer {
public:
    StepSequencer() = default;
    StepSequencer(const StepSequencer&) = delete;
    StepSequencer& operator=(const StepSequencer&) = delete;

    // Outputs: 3 shared ones, then 2 (dual gate), 1 (single gate, control
    // voltage) or 4 (multi).
    static int32_t FamilyOutputs(StepFamily family) noexcept;

    void Init(float sample_rate, StepFamily family, bool has_songs) noexcept;
    void SetPoster(Poster* poster) noexcept { poster_ = poster; }
    void Seed(uint32_t seed) noexcept { random_.Seed(seed); }

    // One message; false for an id this type does not handle. Indices and
    // modes arriving from outside are kept within the data.
    bool SetMessage(int32_t id, float value) noexcept;
    // The answer to `id`; false when the type does not answer it.
    bool Answer(int32_t id, int32_t& value) const noexcept;

    // `n` frames. Inputs may be null (silent); `outputs` holds 3 + the
    // family's output count buffers, any of which may be null.
    void Process(const float* sync_in, const float* run_in, const float* reset_in, float* const* outputs,
                 int32_t n) noexcept;

    // The ids the interface refreshes.
    void PostPatternView() noexcept;
    void PostSongView() noexcept;
    // Every setting after a state text was read.
    void PostAll() noexcept;

    // Tempo from coarse (whole beats) and fine (tenths); kept within 1..999
    // and 0..9 so the clock period stays finite.
    void SetTempo(float coarse, float fine) noexcept;

    // Keeps the settings read from a state text within the data.
    void Bound() noexcept;

    StepFamily family() const noexcept { return family_; }
    bool has_songs() const noexcept { return has_songs_; }
    int32_t step() const noexcept { return step_; }
    int32_t tick_count() const noexcept { return tick_count_; }
    float half_period() const noexcept { return clock_.half_period; }
    int32_t outputs() const noexcept { return 3 + FamilyOutputs(family_); }

    // The data a state text holds.
    Pattern patterns[kPatterns + 1];
    Song songs[kSongs];
    int32_t current_state = 0;
    int32_t clock_source = 0;
    float tempo_coarse = 120.0f;
    float tempo_fine = 0.0f;
    float swing = 0.0f;
    int32_t play_mode = 0;
    int32_t pending_play_mode = 0;
    int32_t current_pattern = 0;
    int32_t next_pattern = 0;
    int32_t get_pattern = 0;
    int32_t once = 0;
    int32_t current_song = 0;
    int32_t mode = 0;
    int32_t pitch_display = 0;
    float glide_time = 0.125f;  // control voltage: seconds of a glide

    static void ResetSong(Song& song) noexcept;
    void RewindSong(Song& song) noexcept;

private:
    void Frame(float sync, float run, float reset) noexcept;
    void Rewind() noexcept;
    void Tick() noexcept;
    void Trigger() noexcept;
    void LastStep(int32_t k, float v) noexcept;
    void SelectPattern(int32_t n) noexcept;
    void StepEnd() noexcept;
    void PatternStart() noexcept;
    void ChooseFirstStep() noexcept;
    void StepAdvance() noexcept;
    void SongAdvance() noexcept;
    void RequestStop() noexcept;
    void Redraw(Pattern& p) noexcept;
    void FireGate(int32_t k, float minimum) noexcept;
    int32_t GateCount() const noexcept;
    bool SongMessage(int32_t id, float v) noexcept;
    bool SongAnswer(int32_t id, int32_t& value) const noexcept;
    bool StepMessage(int32_t id, float v) noexcept;
    bool StepAnswer(int32_t id, int32_t& value) const noexcept;
    void Post(int32_t id) noexcept {
        if (poster_) poster_->Post(id);
    }
    void PostInt(int32_t id, int32_t v) noexcept {
        if (poster_) poster_->PostInt(id, v);
    }
    bool HasLastStepButtons() const noexcept { return family_ != StepFamily::kSingleGate; }
    Song& CurrentSong() noexcept { return songs[current_song]; }
    const Song& CurrentSong() const noexcept { return songs[current_song]; }
    SongEntry& Row(int32_t r) noexcept;
    const SongEntry* Row(int32_t r) const noexcept;
    int32_t TriggerTick(float delay) const noexcept;

    StepFamily family_ = StepFamily::kSingleGate;
    bool has_songs_ = false;
    Poster* poster_ = nullptr;
    PulseClock clock_;
    Random random_;

    bool pattern_started_ = false;
    bool step_started_ = false;
    bool clock_bit_ = false, previous_clock_bit_ = false;
    int32_t tick_count_ = 0;
    bool edge_state_ = false;
    float gate_elapsed_[2] = {};
    float gate_length_[2] = {};
    int32_t direction_down_ = 0;
    int32_t shuffle_order_[kSteps] = {};
    bool reshuffle_ = true;
    int32_t shuffle_index_ = 0;
    int32_t random_count_ = 0;
    int32_t step_ = 0;
    float values_[7] = {};  // output values 1..7
    bool previous_run_ = false, previous_reset_ = false;
    bool reset_pending_ = false, run_change_pending_ = false;
    int32_t pending_run_state_ = 0;
    // Control voltage glide.
    float stepped_ = 0.0f, ramp_value_ = 0.0f, ramp_increment_ = 0.0f;
    int32_t ramp_frames_ = 0;
};

}  // namespace qvn::sequencers
