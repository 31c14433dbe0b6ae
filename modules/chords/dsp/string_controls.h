#pragma once
// Six guitar strings' control signals from the strummer's event stream:
// string notes on channels 1..6, performance and string commands on channel
// 7, keyswitch notes on channel 8. Seven signals per string: enable, gate,
// string-hit pulse, hammer-on pulse, pitch (octaves from note 60, with fret
// intonation and slide steps), pitch modulation (wheel bend, tremolo bar,
// aftertouch and a mostly upward vibrato, shaped) and velocity.
//
// Outputs are held: a value is written up to the frame where it changes,
// and an output that has not changed for two blocks is not rewritten (its
// buffer still holds the constant). Audio thread only; nothing allocates.
#include <array>
#include <cstdint>

#include "modular/dsp/segment_envelope.h"
#include "modular/midi_event.h"
#include "modules/chords/dsp/keyswitch_notes.h"

struct time_saver_set;

namespace qvn::chords {

enum StringSignal : int32_t {
    kEnableSignal = 0,
    kGateSignal = 1,
    kHitSignal = 2,
    kHammerSignal = 3,
    kPitchSignal = 4,
    kModulationSignal = 5,
    kVelocitySignal = 6,
    kSignalsPerString = 7,
};

enum PitchWheelMode : int32_t { kWheelBend = 0, kWheelSlide = 1, kWheelTremoloBar = 2 };

struct StringControlSettings {
    int32_t bendRange = 1;  // semitones, 0..12
    int32_t wheelMode = kWheelBend;
    float afterTouchDepth = 1.0f;
    float vibratoDepth = 0.0f;
    float vibratoSpeed = 5.0f;  // Hz
    float fineTune = 0.0f;      // semitones
    int32_t afterTouchThreshold = 0;  // choice index: threshold 16 * index
    bool afterTouchTrigger = false;
};

// Fret intonation in octaves (sharp by a few cents on the low frets).
float FretIntonation(int32_t fret);
// The modulation curve: gentler upwards than downwards.
float ShapeModulation(float x);

class StringControls {
public:
    static constexpr int32_t kStrings = 6;
    static constexpr int32_t kOutputs = kStrings * kSignalsPerString;
    static constexpr int32_t kOpenNote[kStrings] = {64, 59, 55, 50, 45, 40};

    void Init(int32_t sample_rate);
    void SetTimeSavers(time_saver_set* set) { savers_ = set; }
    StringControlSettings settings;

    // outputs[7 * s + k]: signal k of string s (null entries are skipped).
    void Process(const MidiEventList* in, uint32_t frames, float* const* outputs);

    // Parameter changes.
    void VibratoSpeedChanged();
    void VibratoDepthChanged(bool jump);
    void FineTuneChanged();
    void AfterTouchModeChanged();
    void Reset();

    // Chord-box readout: position per string (0..6) and the base fret (1..24, else 25).
    void Readout(std::array<int32_t, kStrings>& strings, int32_t& base_fret) const;

    float Pitch(int32_t s) const;
    bool Free(int32_t s) const { return str_[s].free; }

private:
    struct Ramp {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int32_t remaining = 0, length = 0;
        void To(float v);
        void Jump(float v) { current = target = v, remaining = 0; }
        void Advance();
    };
    struct String {
        int32_t note = 60;
        int32_t velocity = 0;
        bool free = true;
        bool damp = true;
        bool hitPending = false;
        bool hammerPending = false;
        float bend = 0.0f;
        float pressure = 0.0f;
        int32_t semitoneBend = 0;
        Ramp modulation;
        Ramp vibratoDepth;
        float phase = 0.0f;
        std::array<uint32_t, kSignalsPerString> written{};  // frame up to which each output is written
        std::array<bool, kSignalsPerString> changed{};
        std::array<bool, kSignalsPerString> changedBefore{};
    };

    bool Held(int32_t note) const { return keyswitch_[note] != 0; }
    float Value(int32_t s, int32_t k) const;
    void Flush(int32_t s, int32_t k, uint32_t t);
    void FlushModulation(int32_t s, uint32_t t);
    void Wake(int32_t s);
    void Release(int32_t s, uint32_t t);
    void ModulationTarget(int32_t s);
    int32_t SlideValue(int32_t s) const;
    float VibratoDepthTarget() const;
    void PitchWheel(int32_t s, uint32_t t);
    void KeyswitchChanged();
    void Event(const MidiEvent& e);
    void TriggerPrePass(const MidiEventList* in, uint32_t frames);

    std::array<String, kStrings> str_{};
    bool common_ = false;
    int32_t picked_ = 0;
    float wheel_ = 0.0f;
    float phaseIncrement_ = 0.0f;
    KeyswitchTable keyswitch_{};
    float sampleRate_ = 44100.0f;
    float* const* outputs_ = nullptr;

    SegmentEnvelope touch_;
    int32_t tickInterval_ = 44;
    int64_t nextTick_ = 0;
    int32_t previousPressure_ = 0;
    MidiEventList touched_;

    time_saver_set* savers_ = nullptr;
    uint32_t previousFrames_ = 0;
};

}  // namespace qvn::chords
