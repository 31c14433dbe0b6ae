#pragma once
// MIDI file players: "midi_file_player_2" plays one Standard MIDI File with a
// play control, looping or once; "multi_midi_file_player" holds seven files,
// switches between them on song-select messages at beat boundaries, scales
// note-on velocities by an intensity and can follow a transport's tempo.
//
// Files arrive as bytes under attach kind 19 and are parsed on the caller's
// thread while the player's mutex is held. Time runs in sequence ticks,
// advanced by clock pulses at 240 per quarter note (external clock input or
// an internal square wave at the file's initial tempo). The audio thread only
// tries the mutex and skips a block while a load holds it, so it never waits.
#include <cstdint>
#include <memory>

#include "modular/standard_module.h"
#include "modules/keyboard/dsp/midi_sequence.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/string_parameter.h"
#include "platform/lock.h"

struct t_module;

namespace qvn::keyboard {

// What both players share: the pulse clock, the sequence mutex, the display
// parameters, reset messages and the event output.
class MidiFilePlayerBase : public StandardModule {
   public:
    static constexpr int kPulsesPerQuarter = 240;
    enum ParamId : int {
        kPlay = 2,
        kClockSource = 3,
        kSignatureText = 10,
        kBarText = 11,
        kBeatText = 12,
        kTempoDisplay = 13,
        kNumeratorDisplay = 14,
        kDenominatorDisplay = 15,
        kBarDisplay = 16,
        kBeatDisplay = 17,
        kSpeedMultiplier = 18,
        kIntensity = 19,
        kCurrentSequence = 20,
        kLoadedSequenceFirst = 50,
    };
    static constexpr int kDisplayOnly = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;

    ~MidiFilePlayerBase() override = default;

    int Accepts(int kind) override { return kind == ATTACH_TEXT ? 1 : 0; }

    // The sequence mutex, for callers that must keep the audio side out (tests).
    qvn::CriticalSection& SequenceMutex() noexcept { return mutex_; }
    uint32_t Position() const noexcept { return position_; }
    float HalfPeriod() const noexcept { return half_period_; }

   protected:
    // Builds a sequence from file bytes: false (sequence empty) when unreadable.
    static bool ReadFile(MidiSequence& sequence, const uint8_t* bytes, size_t length);
    void DeclareDisplays();
    // Internal clock re-timed to a sequence's initial tempo; ticks per beat,
    // beats per bar and the tempo displays follow.
    void TakeTiming(const MidiSequence& sequence);
    bool Pulse(uint32_t frame) noexcept;
    void SetBarAndBeat(uint32_t bar, uint32_t beat) noexcept;
    void UpdateBarAndBeat() noexcept;
    void PostDisplays() noexcept;
    void Post(Parameter& p) noexcept;
    // All on channel 1 at one frame; mode 0 keeps the sustain pedal untouched.
    void SendResetMessages(uint32_t frame, int mode) noexcept;
    void SendAllNotesOff(uint32_t frame) noexcept;
    void Output(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2) noexcept;

    qvn::CriticalSection mutex_;
    EnumParameter clock_source_;
    DirectParameter tempo_display_, numerator_display_, denominator_display_, bar_display_, beat_display_;

    uint32_t division_ = 96;
    uint32_t length_ = 0;
    uint32_t ticks_per_beat_ = 96;
    uint32_t beats_per_bar_ = 4;
    uint32_t position_ = 0;
    uint32_t accumulator_ = 0;
    uint32_t bar_ = 0;
    uint32_t beat_ = 0;
    float previous_clock_ = 0.0f;
    // Internal clock: a square wave toggling each half period.
    float half_period_ = 45.9375f;
    float clock_counter_ = 0.0f;
    int clock_state_ = 1;
    bool post_displays_ = false;
    bool send_all_notes_off_ = false;
};

class MidiFilePlayer2Module : public MidiFilePlayerBase {
   public:
    static constexpr const char* kTypeKey = "midi_file_player_2";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int id, int cause) override;
    bool Attach(int kind, AttachArguments& args) override;

    // Loads file bytes (the attach-19 path); false when the file is unreadable.
    bool Load(const uint8_t* bytes, size_t length);
    bool Playing() const noexcept { return play_.Index() == 1; }
    bool Looping() const noexcept { return loop_; }
    const MidiSequence& Sequence() const noexcept { return sequence_; }

   private:
    void SetPlay(bool on) noexcept;
    void Rewind() noexcept;
    void PlayUpTo(uint32_t tick, uint32_t frame) noexcept;

    EnumParameter play_;
    StringParameter signature_text_, bar_text_, beat_text_;
    MidiSequence sequence_;
    std::unique_ptr<MidiSequenceCursor> cursor_;
    float previous_gate_ = 0.0f;
    bool loop_ = true;
    bool rewind_pending_ = false;
    bool load_reset_pending_ = false;
};

class MultiMidiFilePlayerModule : public MidiFilePlayerBase {
   public:
    static constexpr const char* kTypeKey = "multi_midi_file_player";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kSlots = 7;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int id, int cause) override;
    int Accepts(int kind) override { return kind == ATTACH_TEXT || kind == ATTACH_POINTER ? 1 : 0; }
    bool Attach(int kind, AttachArguments& args) override;

    // The attach-19 text: slot byte then file bytes (see the type's notes).
    bool AttachText(const uint8_t* bytes, size_t length);
    int PlayingSlot() const noexcept { return playing_slot_; }
    int SelectedSlot() const noexcept { return selected_slot_; }
    bool Playing() const noexcept { return playing_; }
    const std::string& LoadedText(int slot) const { return *loaded_[slot].GetStringValue(); }

   private:
    void ClearSlot(int slot);
    void SelectSlot(int slot, bool reset, uint32_t frame) noexcept;
    void StopActive(uint32_t frame) noexcept;
    void PlayUpTo(uint32_t tick, uint32_t frame) noexcept;
    void DropQueuedAfter(uint32_t frame) noexcept;

    DirectParameter speed_, intensity_, current_sequence_;
    StringParameter loaded_[kSlots];
    MidiSequence sequences_[kSlots];
    std::unique_ptr<MidiSequenceCursor> cursors_[kSlots];
    MidiSequenceCursor* active_ = nullptr;
    int playing_slot_ = 0;
    int selected_slot_ = 0;
    bool selection_changed_ = false;
    bool playing_ = false;
    bool load_reset_pending_ = false;
    t_module* transport_ = nullptr;
    double transport_ticks_ = 0.0;
    double ticks_per_sample_ = 0.0;
    uint32_t increment_ = 96;
    uint32_t output_delay_ = 0;
};

}  // namespace qvn::keyboard

t_module* create_midi_file_player_2(const char* construction);
t_module* create_multi_midi_file_player(const char* construction);
