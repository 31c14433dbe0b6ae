/*
 * Turns stroke and pick commands into timed string-hit controllers on the output list. Incoming
 * controllers are stored in modulationSource, and GetModulation mixes them into velocity, stroke
 * step, width and centre. A stroke walks a span of strings and adds one step per string, so hits
 * can land past the block; single picks are spaced against moduleTime instead. stringFlag and
 * commonFlag mirror the receiver's state, so a flag goes out when it changes. strokeStep is
 * cached: after strumSpeed changes, UpdateStrokeStep has to run again.
 */
#include "modules/chords/dsp/stroke_engine.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/pitch_units.h"
#include "modular/midi_status.h"

namespace qvn::chords {

namespace {

constexpr float kByteScale = 0.007874016f;  // 1/127

// Type and target parameters hold integers in an open float range: values
// beyond any table entry (or beyond int) select nothing.
int WholeNumber(float x) {
    // Written as a negated comparison so that NaN, which fails any comparison, also gives 0;
    // casting NaN or a value beyond int would be undefined.
    if (!(std::fabs(x) < 1.0e6f)) return 0;
    return static_cast<int>(x);
}

}  // namespace

void StrokeEngine::Init(int sample_rate) {
    const StrokeSettings defaults;
    settings = defaults;
    modulationSource.fill(0.0f);
    inChord.fill(false);
    stringNote.fill(60);
    sounding.fill(false);
    rootString = 5;
    fifthString = 5;
    fifthNote = 0;
    bassSwap = false;
    stringFlag.fill(1);
    commonFlag = 0;
    pickFlag = false;
    pickCommonFlag = false;
    altStroke = false;
    keyswitches.fill(0);
    lastPickTime = 0.0;
    moduleTime = 0.0;
    detectorMode = kNoDetector;
    sampleRate = sample_rate > 0 ? sample_rate : 44100;
    // Has to come after the settings and keyswitches are reset, because it reads both. The default
    // speed 0.5 gives 0.1 * 0.5^3 = 0.0125 s.
    UpdateStrokeStep();
}

void StrokeEngine::Send(uint32_t t, uint8_t status, uint8_t data1, uint8_t data2) {
    // Without an output the event is dropped, though callers have already updated their own state,
    // such as stringFlag.
    if (out_) out_->Add(t, status, data1, data2);
}

// ---- inputs ---------------------------------------------------------------------------

void StrokeEngine::CaptureController(const MidiEvent& e) {
    // The mask drops the channel, so a controller from any channel writes the same source slot.
    // Slot n is what modType n + 1 selects in GetModulation.
    const int kind = e.status & 0xF0;
    if (kind == kMidiControl) {
        int source = -1;
        switch (e.data1) {
            case 1: source = 2; break;
            case 2: source = 3; break;
            case 4: source = 4; break;
            case 7: source = 5; break;
            case 11: source = 6; break;
            default: break;
        }
        if (source >= 0) modulationSource[source] = static_cast<float>(e.data2) * kByteScale;
    } else if (kind == kMidiChannelPressure) {
        modulationSource[1] = static_cast<float>(e.data1) * kByteScale;
    } else if (kind == kMidiPitchBend) {
        modulationSource[0] = PitchBendValue(e.data1, e.data2);
    }
}

bool StrokeEngine::PassesThrough(const MidiEvent& e) const {
    // With no detector, or in mode 0, nothing is held back. In other modes the wheel is withheld
    // whatever the types are, while pressure and bend are withheld if one of the two slots uses
    // them as its source. ReadInput captures an event whether or not it passes.
    if (detectorMode == kNoDetector || detectorMode == 0) return true;
    const int kind = e.status & 0xF0;
    const int type1 = WholeNumber(settings.modType[0]);
    const int type2 = WholeNumber(settings.modType[1]);
    if (kind == kMidiControl && e.data1 == kMidiModWheel) return false;
    if (kind == kMidiChannelPressure && (type1 == 2 || type2 == 2)) return false;
    if (kind == kMidiPitchBend && (type1 == 1 || type2 == 1)) return false;
    return true;
}

void StrokeEngine::KeyswitchEvent(const MidiEvent& e) {
    const int changed = update_keyswitch_state(keyswitches, e);
    // Notes 5 to 9 are the ones UpdateStrokeStep reads. When several were cleared at once a speed
    // switch may be among them, so the step is recomputed then too.
    if ((changed >= 5 && changed <= 9) || changed == kKeyswitchSeveralCleared) UpdateStrokeStep();
}

// ---- modulation and timing ---------------------------------------------------------

float StrokeEngine::GetModulation(int target) const {
    if (detectorMode == 0) return 0.0f;
    float sum = 0.0f;
    for (int k = 0; k < 2; ++k) {
        const int t = WholeNumber(settings.modTarget[k]);
        // Targets come in pairs: (t - 1) | 1 maps 1 and 2 to 1, 3 and 4 to 3, 5 and 6 to 5, 7 and
        // 8 to 7. The even member of a pair subtracts its source below. Both slots may hit the
        // same target, so the sum can reach 2 in size and callers must cope with that.
        if (t == 0 || ((t - 1) | 1) != target) continue;
        const int type = WholeNumber(settings.modType[k]);
        const float source = type >= 1 && type <= 7 ? modulationSource[type - 1] : 0.0f;
        sum += t % 2 == 0 ? -source : source;
    }
    return sum;
}

int StrokeEngine::ModulatedVelocity(int v) const {
    const float m = GetModulation(kVelocityTarget);
    // Positive modulation covers part of the distance to 127, negative part of the distance to 1.
    // For v = 64, m = 0.5 adds 31 and gives 95, and m = -0.5 takes 31 away and gives 33. The
    // limits below catch sums beyond 1 and keep the result in 1..127.
    if (m > 0.0f) v += static_cast<int>(static_cast<float>(127 - v) * m);
    if (m < 0.0f) v += static_cast<int>(static_cast<float>(v - 1) * m);
    v = std::min(v, 127);
    return v < 2 ? 1 : v;
}

void StrokeEngine::UpdateStrokeStep() {
    float a = settings.strumSpeed;
    // The highest held speed switch wins. 9, 8 and 7 raise the speed to a minimum, 6 forces it
    // into 0.4..0.5, and 5 replaces it with 0.2.
    if (KeyswitchHeld(9)) {
        a = std::max(a, 0.8f);
    } else if (KeyswitchHeld(8)) {
        a = std::max(a, 0.65f);
    } else if (KeyswitchHeld(7)) {
        a = std::max(a, 0.5f);
    } else if (KeyswitchHeld(6)) {
        a = std::min(std::max(a, 0.4f), 0.5f);
    } else if (KeyswitchHeld(5)) {
        a = 0.2f;
    }
    const float r = 1.0f - a;
    // The cube spreads the slow end: speed 0.2 gives 0.0512 s between strings, 0.8 gives 0.0008 s,
    // and 1 gives 0, which hits all strings together.
    strokeStep = 0.1f * r * r * r;
}

float StrokeEngine::ModulatedStep() const { return strokeStep / fast_exp2(GetModulation(kTempoTarget)); }

uint32_t StrokeEngine::StrokeStepSamples(float step, int v) const {
    const float fv = static_cast<float>(v);
    // Maps velocity to -1..1 in two straight pieces that meet at 0 for v = 64, with 0 at -1 and
    // 127 at 1. With a positive strumVeloMod, louder strokes get a shorter step.
    const float d = v <= 64 ? fv * 0.015625f - 1.0f : fv * 0.015873017f - 1.0158731f;
    const float base = std::trunc(static_cast<float>(sampleRate) * step);
    const float frames = std::trunc(base * fast_exp2(-d * settings.strumVeloMod));
    // A negative or NaN value ends up as 0 here, since converting it to unsigned would be
    // undefined.
    return frames > 0.0f ? static_cast<uint32_t>(frames) : 0u;
}

uint32_t StrokeEngine::SchedulePick(uint32_t offset) {
    const double t = static_cast<double>(offset) / sampleRate + moduleTime;
    // Picks are kept at least one modulated step apart. moduleTime must stand at the start of the
    // current block, so AdvanceTime belongs after the block's commands.
    const double earliest = lastPickTime + static_cast<double>(ModulatedStep());
    if (t >= earliest) {
        lastPickTime = t;
        return offset;
    }
    // The delayed time is stored, not the requested one, so a burst queues up. At 44100 Hz and a
    // 0.0125 s step, with the last pick at the block's start, two more picks at offset 0 land at
    // 551 and 1102. The result may lie beyond the block.
    lastPickTime = earliest;
    return static_cast<uint32_t>(std::trunc(sampleRate * (earliest - moduleTime)));
}

void StrokeEngine::ResetModulation(bool notify) {
    // Clears bend, pressure and controller 1; the slots for controllers 2, 4, 7 and 11 keep their
    // values.
    modulationSource[0] = 0.0f;
    modulationSource[1] = 0.0f;
    modulationSource[2] = 0.0f;
    if (!notify) return;
    Send(0, 0xD6, 0, 0);
    // Data bytes 0 and 0x40 make 8192, the centre of the 14-bit bend range.
    Send(0, 0xE6, 0, 0x40);
    Send(0, kControlStatus, 1, 0);
}

// ---- flags and hits --------------------------------------------------------------------

void StrokeEngine::SetAllStringFlags(uint32_t t, uint8_t flag, uint8_t common) {
    for (int i = 0; i < 6; ++i) {
        if (stringFlag[i] == flag) continue;
        stringFlag[i] = flag;
        SendControl(t, static_cast<uint8_t>(kStringFlagController + i), flag);
    }
    if (commonFlag != common) {
        commonFlag = common;
        SendControl(t, kCommonFlagController, common);
    }
}

void StrokeEngine::StrokeCommandFlags(int command, uint32_t t) {
    // 16/17 plain, 18/19 common flag set, 20/21 every string flag set.
    const uint8_t flag = command >= 20 ? 1 : 0;
    const uint8_t common = command == 18 || command == 19 ? 1 : 0;
    SetAllStringFlags(t, flag, common);
}

void StrokeEngine::TakePickFlags(uint32_t t, int i) {
    const uint8_t flag = pickFlag ? 1 : 0;
    const uint8_t common = pickCommonFlag ? 1 : 0;
    if (stringFlag[i] != flag) {
        stringFlag[i] = flag;
        SendControl(t, static_cast<uint8_t>(kStringFlagController + i), flag);
    }
    if (commonFlag != common) {
        commonFlag = common;
        SendControl(t, kCommonFlagController, common);
    }
}

void StrokeEngine::HitString(uint32_t t, int i, int v) {
    // The flags go out before the hit at the same offset, so the receiver already has them when
    // the string sounds.
    TakePickFlags(t, i);
    SendControl(t, static_cast<uint8_t>(kStringHitController + i), static_cast<uint8_t>(v));
}

void StrokeEngine::Pick(uint32_t t, uint32_t at, int string, int v, int reported) {
    HitString(at, string, ModulatedVelocity(v));
    SendControl(t, kPickedStringController, static_cast<uint8_t>(reported));
}

int StrokeEngine::TrackString(const MidiEvent& e) {
    const int kind = e.status & 0xF0;
    const int i = e.GetChannel();
    if (i < 0 || i > 5) return -1;
    if (kind == kMidiNoteOn && e.data2 > 0) {
        inChord[i] = true;
        sounding[i] = true;
        stringNote[i] = e.data1;
    } else if (kind == kMidiNoteOff || kind == kMidiNoteOn) {
        // A note-off, or a note-on with velocity 0, changes no state here; the caller decides and
        // calls ReleaseString if the string is to be let go.
        return i;
    } else if (IsMidiAllOff(e)) {
        // One all-off on a single string channel releases all six strings.
        inChord.fill(false);
        sounding.fill(false);
    }
    return -1;
}

void StrokeEngine::CommonCommand(const MidiEvent& e) {
    const uint32_t t = e.frame_offset;
    const int c = e.data1;
    if (c == 29) {
        SetAllStringFlags(t, 1, 0);
    } else if (c == 54) {
        CancelPendingHits(t);
    } else if (c == 55) {
        altStroke = e.data2 != 0;
    } else {
        // The flags are sent ahead of the command itself. Commands 29, 54 and 55 are consumed
        // above and not forwarded.
        if (c >= 30 && c <= 35) TakePickFlags(t, c - 30);
        if (c >= 44 && c <= 49) TakePickFlags(t, c - 44);
        Pass(e);
    }
}

void StrokeEngine::CancelPendingHits(uint32_t t) {
    if (!out_) return;
    // Runs backwards so that a removal does not shift entries still to be visited; testing before
    // the decrement ends the unsigned loop at 0.
    for (uint64_t k = out_->Count(); k-- > 0;) {
        const MidiEvent& e = out_->GetConst(k);
        if (e.frame_offset > t && e.data1 >= kStringHitController && e.data1 < kStringHitController + 6)
            out_->RemoveAt(k);
    }
}

// ---- chord membership ----------------------------------------------------------------

int StrokeEngine::ChordSize() const { return static_cast<int>(std::count(inChord.begin(), inChord.end(), true)); }

int StrokeEngine::LowestInChord() const {
    for (int i = 0; i < 6; ++i)
        if (inChord[i]) return i;
    return -1;
}

int StrokeEngine::HighestInChord() const {
    for (int i = 5; i >= 0; --i)
        if (inChord[i]) return i;
    return -1;
}

bool StrokeEngine::ThreeStringShape() const {
    const int lowest = LowestInChord();
    // Three members spanning exactly three indexes must be adjacent. An empty chord fails on its
    // size, and strings 1..3 are refused by the next line.
    if (ChordSize() != 3 || HighestInChord() != lowest + 2) return false;
    return lowest == 0 || lowest == 2 || lowest == 3;
}

StringSpan StrokeEngine::ActiveSpan(int alternate) const {
    StringSpan span{LowestInChord(), HighestInChord()};
    // The alternate form leaves out the highest string unless it is the sole one. An empty chord
    // becomes the full 0..5 afterwards, so it is not shortened.
    if (alternate == 1 && span.lowest >= 0 && span.lowest != span.highest) --span.highest;
    if (span.lowest == -1) span = {0, 5};
    return span;
}

void StrokeEngine::AlignSounding(uint32_t t) {
    for (int i = 0; i < 6; ++i) {
        // A string that is both sounding and in the chord is left alone even if its stringNote
        // changed. New notes must be in stringNote before the call.
        if (sounding[i] && !inChord[i]) {
            sounding[i] = false;
            SendNote(t, i, stringNote[i], 0);
        } else if (!sounding[i] && inChord[i]) {
            sounding[i] = true;
            SendNote(t, i, stringNote[i], 64);
        }
    }
}

// ---- strokes -------------------------------------------------------------------------

void StrokeEngine::MechanicalDown(uint32_t t, uint32_t step, int v, int bottom, int top, int last) {
    const uint8_t velocity = static_cast<uint8_t>(std::min(v, 127));
    for (int i = top; i >= bottom; --i, t += step) {
        // The default last of -1 means no special value. If bottom equals top, the single string
        // takes last.
        const uint8_t value = i == bottom && last >= 0 ? static_cast<uint8_t>(std::min(last, 127)) : velocity;
        SendControl(t, static_cast<uint8_t>(kStringHitController + i), value);
    }
}

void StrokeEngine::MechanicalUp(uint32_t t, uint32_t step, int v, int bottom, int top, bool accented) {
    int value = v;
    for (int i = bottom, n = 0; i <= top; ++i, ++n, t += step) {
        if (accented) {
            if (n == 0) {
                // Fixed-point factors, 74904 / 65536 for the first string and 498085 / 524288 for
                // the decay. The decay works on the previous truncated value, so v = 80 gives 91,
                // 80, 76, 72, 68, 64.
                value = std::min((v * 74904) >> 16, 127);
            } else if (n == 1) {
                value = v;
            } else {
                value = static_cast<int>((static_cast<int64_t>(value) * 498085) >> 19);
            }
        }
        SendControl(t, static_cast<uint8_t>(kStringHitController + i), static_cast<uint8_t>(value));
    }
}

bool StrokeEngine::NaturalDownBranch(uint32_t t, uint32_t step, int v, int alternate) {
    const int m = ChordSize();
    // An empty chord does take the Natural stroke, over all six strings from ActiveSpan.
    if (!settings.natural || (m >= 1 && m <= 3)) return false;
    const StringSpan span = ActiveSpan(alternate);
    NaturalDownStroke(t, step, v, span.lowest, span.highest, alternate);
    return true;
}

bool StrokeEngine::NaturalUpBranch(uint32_t t, uint32_t& step, int v, int alternate, int command) {
    if (!settings.natural) return false;
    const int m = ChordSize();
    if (command == 21 || m == 0) {
        // v is a copy, so the softer velocity stays inside this branch, whereas step is a
        // reference and reaches the caller. For v = 100 and step = 551 they become 75 and 468.
        v = static_cast<int>(static_cast<float>(v) * 0.75f);
        step = static_cast<uint32_t>(static_cast<float>(step) * 0.85f);
    }
    if (m >= 1 && m <= 3) return false;
    const StringSpan span = ActiveSpan(alternate);
    NaturalUpStroke(t, step, v, span.lowest, span.highest, alternate);
    return true;
}

std::array<uint8_t, 6> StrokeEngine::GaussianProfile(float center, float width, int v) const {
    bool open_string = false;  // a string of the chord without its flag set
    for (int i = 0; i < 6; ++i) open_string |= inChord[i] && stringFlag[i] == 0;
    // An empty chord, or one with all its flags set, gets the narrower stroke.
    if (!open_string) width *= 0.67f;
    const float velocity = static_cast<float>(ModulatedVelocity(v));
    const float inverse = 1.0f / (width * width);
    std::array<uint8_t, 6> q{};
    for (int k = 0; k < 6; ++k) {
        const float x = static_cast<float>(k) - center;
        // A bell curve in powers of two: one width from the centre leaves about 0.71 of the
        // velocity, two widths 0.25. The exponent is not positive, so the velocity is not
        // exceeded.
        const float w = fast_exp2(x * 0.5f * -x * inverse);
        q[k] = static_cast<uint8_t>(static_cast<int>(w * velocity) & 0xFF);
    }
    // Zero means silent, so the middle positions are kept at 1 or more and the outer ones only
    // when the centre is near enough. With centre 4, positions 4 and 5 are kept while 0 and 1 may
    // drop out.
    for (int k = 2; k <= 3; ++k)
        if (q[k] < 2) q[k] = 1;
    if (q[0] == 0 && center < 2.0f) q[0] = 1;
    if (q[1] == 0 && center <= 3.0f) q[1] = 1;
    if (q[4] == 0 && center >= 2.0f) q[4] = 1;
    if (q[5] == 0 && center > 3.0f) q[5] = 1;
    return q;
}

namespace {

// The width of a Natural stroke: modulated, and wider for loud strokes.
float StrokeWidth(float width, float width_mod, float modulation, int v) {
    // Modulation of 1 widens the stroke fourfold and -1 narrows it to a quarter. Velocity above 64
    // then adds up to the whole width_mod at 127, so the defaults 1 and 2 give 3.
    float sigma = width * fast_exp2(2.0f * modulation);
    if (v >= 65) sigma += static_cast<float>(v - 64) * 0.015873017f * width_mod;
    return sigma;
}

}  // namespace

void StrokeEngine::NaturalDownStroke(uint32_t t, uint32_t step, int v, int lowest, int highest, int alternate) {
    float c = settings.centerDown;
    const float h = GetModulation(kCenterTarget);
    // Positive modulation pulls the centre towards 2 and negative towards 5.5: from 4, h = 0.5
    // gives 3 and h = -0.5 gives 4.75. Two slots together can overshoot, hence the clamp.
    if (h > 0.0f) c += (2.0f - c) * h;
    if (h < 0.0f) c += (c - 5.5f) * h;
    c = std::clamp(c, 1.0f, 6.0f);
    const float sigma = StrokeWidth(settings.widthDown, settings.widthDownMod, GetModulation(kWidthTarget), v);
    const std::array<uint8_t, 6> q = GaussianProfile(c, sigma, v);

    int start = highest;
    int position = highest;
    // The profile is laid out from the first string struck, not by string index: with highest = 3,
    // string 3 takes position 4. The next branch can read highest - 1 because highest is at least
    // 4 there.
    if (highest < 4 || alternate == 1) {
        position = 4;
    } else if (!inChord[highest] && !inChord[highest - 1] && ChordSize() > 0) {
        start = highest - 1;
        position = 5;
    }
    for (int s = start; s >= lowest; --s, t += step, --position) {
        // A stroke wider than the profile (the alternate form over an empty
        // chord) runs past position 0: those strings stay silent.
        if (position < 0 || position > 5 || q[position] == 0) continue;
        SendControl(t, static_cast<uint8_t>(kStringHitController + s), q[position]);
    }
}

void StrokeEngine::NaturalUpStroke(uint32_t t, uint32_t step, int v, int lowest, int highest, int alternate) {
    const float center_up = settings.centerUp;
    // Positions run against string indexes in an up stroke. Over strings 0..5, string s takes
    // position 5 - s, so centerUp 4 becomes 1 and still falls on string 4. Modulation of 1 leads
    // to 5.5 and -1 to 2.
    float c = 5.0f - center_up;
    const float h = GetModulation(kCenterTarget);
    if (h > 0.0f) c += (center_up + 0.5f) * h;
    if (h < 0.0f) c += (3.0f - center_up) * h;
    const float sigma = StrokeWidth(settings.widthUp, settings.widthUpMod, GetModulation(kWidthTarget), v);
    const std::array<uint8_t, 6> q = GaussianProfile(c, sigma, v);

    int position = highest == 5 && alternate != 1 ? 5 : 4;
    for (int s = lowest; s <= highest; ++s, t += step, --position) {
        // A skipped string still uses up its step, as continue runs the loop increment, so later
        // hits keep their timing.
        if (position < 0 || position > 5 || q[position] == 0) continue;
        SendControl(t, static_cast<uint8_t>(kStringHitController + s), q[position]);
    }
}

StrokeEngine::AccentRange StrokeEngine::AccentStrings(int v) const {
    int top = -1;
    for (int i = 5; i >= 2 && top < 0; --i)
        if (inChord[i]) top = i;
    if (top < 0) {
        if (inChord[1]) return {0, 1, false};
        if (inChord[0]) return {0, 0, false};
        return {3, 4, false};
    }
    // top is at least 2 here, so both lower indexes exist.
    const bool one_below = inChord[top - 1];
    const bool two_below = top >= 2 && inChord[top - 2];
    if (one_below && !two_below) return {top - 1, top, false};
    if (two_below && !one_below) return {top - 2, top, false};
    // Both lower strings are in the chord, or neither is. With strings 2, 3 and 4, v = 90 gives
    // 2..4 and v = 50 gives 3..4; the flag is true in both cases.
    return {v < 65 ? top - 1 : top - 2, top, true};
}

}  // namespace qvn::chords
