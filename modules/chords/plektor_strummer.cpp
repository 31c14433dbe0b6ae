/*
 * Decides which strings a stroke or pick command hits and leaves the timing to the shared stroke
 * engine. The base class runs the block loop and calls the overrides here, which read the engine's
 * chord state: the fretted strings, their notes and which of them sound. Strokes take a span of
 * strings from StrokeRange, while picks take a single string by a lookup that depends on voicing
 * and variant. Around both, the bass note is moved between the root and the fifth string. The
 * derived classes differ in variant_ alone.
 */
#include "modules/chords/plektor_strummer.h"

#include <algorithm>
#include <array>

#include "modules/chords/plektor_2_chord_detector.h"

namespace qvn::chords {

namespace {

constexpr int kDisplayFlags = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;
constexpr int kPercent = 2;
// Choice index to string index: the top of a stroke and its bottom.
constexpr std::array<int, 4> kFromString = {5, 4, 3, 2};
constexpr std::array<int, 4> kToString = {3, 2, 1, 0};
constexpr int kFrom3 = 3;
constexpr int kTo4 = 0;

// A pick's string by a list of preferences: the first listed string in the
// chord, else the fallback.
struct StringOrder {
    std::array<int8_t, 6> order;  // -1 ends the list
    int8_t fallback;
};

// Picks 24..28 in keyboard voicing when string index 4 or 5 is in the chord.
constexpr StringOrder kKeyboardLow[5] = {
    {{4, 3, 2, 1, 0, -1}, 5},
    {{3, 2, 1, 0, 4, -1}, 5},
    {{2, 1, 0, 3, 4, 5}, 2},
    {{1, 0, 2, 3, 4, 5}, 1},
    {{0, 1, 2, 3, 4, 5}, 0},
};
// The same when neither is.
constexpr StringOrder kKeyboardHigh[5] = {
    {{3, 2, 1, 0, -1, -1}, 3},
    {{2, 1, 0, 3, -1, -1}, 2},
    {{1, 0, 2, 3, -1, -1}, 1},
    {{0, 1, 2, 3, -1, -1}, 0},
    {{0, 1, 2, 3, -1, -1}, 0},
};
// MX2Jorvath's picks 24..28 in guitar voicing.
constexpr StringOrder kJorvathGuitar[5] = {
    {{4, 3, 2, 1, 0, 5}, 4},
    {{3, 2, 1, 0, 4, 5}, 3},
    {{2, 1, 0, 3, 4, 5}, 2},
    {{1, 0, 2, 3, 4, 5}, 1},
    {{0, 1, 2, 3, 4, 5}, 0},
};

// The sign test has to come before the lookup, since -1 would index outside in_chord. The fallback
// is returned without a check: row 0 of kKeyboardLow gives string 5 once strings 4 to 0 are
// absent.
int FirstInChord(const StringOrder& o, const std::array<bool, 6>& in_chord) {
    for (int8_t s : o.order)
        if (s >= 0 && in_chord[s]) return s;
    return o.fallback;
}

}  // namespace

void PlektorStrummerModule::Declare(std::istream&) {
    engine_.Init(sample_rate_);
    altRange_ = false;
    variant_ = kBase;
    params_.Init();
    strumFrom_.Init(kStrumFrom, 0, "strum_from", "From 6", "From 5", "From 4", "From 3", nullptr);
    strumTo_.Init(kStrumTo, 3, "strum_to", "To 4", "To 3", "To 2", "To 1", nullptr);
    altStrumFrom_.Init(kAltStrumFrom, 0, "alt_strum_from", "From 6", "From 5", "From 4", "From 3", nullptr);
    altStrumTo_.Init(kAltStrumTo, 3, "alt_strum_to", "To 4", "To 3", "To 2", "To 1", nullptr);
    strumRangeVeloMod_.Init(kStrumRangeVeloMod, 0.0f, 1.0f, 0.0f, "strum_range_velo_mod", kPercent);
    altRangeShown_.Init(kAltRangeShown, 0, 1, 0, "", 0);
    params_.RegisterSpeed(*this);
    RegisterParameter(&strumFrom_, 0);
    RegisterParameter(&strumTo_, 0);
    RegisterParameter(&altStrumFrom_, 0);
    RegisterParameter(&altStrumTo_, 0);
    RegisterParameter(&strumRangeVeloMod_, 0);
    RegisterParameter(&altRangeShown_, kDisplayFlags);
    params_.RegisterShape(*this);
    SetAllPortsEvents();
}

void PlektorStrummerModuleMX2::Declare(std::istream& in) {
    PlektorStrummerModule::Declare(in);
    // Has to follow the base Declare, which sets variant_ back to kBase.
    variant_ = kMX2;
}

void PlektorStrummerModuleMX2Tavin::Declare(std::istream& in) {
    PlektorStrummerModule::Declare(in);
    variant_ = kMX2Tavin;
}

void PlektorStrummerModuleMX2Jorvath::Declare(std::istream& in) {
    PlektorStrummerModule::Declare(in);
    variant_ = kMX2Jorvath;
}

// Choice 3 is string 2 and choice 0 is string 3, so this one pair puts the top of a stroke under
// its bottom. "From 3" with "To 3" is a stroke on one string and stays.
void PlektorStrummerModule::CorrectRange(EnumParameter& from, EnumParameter& to, EnumParameter& changed, int index) {
    if (from.GetOldSchoolIntValue() != kFrom3 || to.GetOldSchoolIntValue() != kTo4) return;
    changed.SetInternalValue(static_cast<float>(index));
    PostParameter(&changed);
}

void PlektorStrummerModule::ParameterChanged(int param_id, int cause) {
    StrummerModuleBase::ParameterChanged(param_id, cause);
    // The other variants keep the pair as set; StrokeRange then reads it as "From 4", with bottom
    // and top both 3.
    if (Mx2()) return;
    // A stroke "From 3" "To 4" would run upwards: the parameter just moved
    // gives way by one string.
    if (param_id == kStrumFrom) CorrectRange(strumFrom_, strumTo_, strumFrom_, 2);
    if (param_id == kStrumTo) CorrectRange(strumFrom_, strumTo_, strumTo_, 1);
    if (param_id == kAltStrumFrom) CorrectRange(altStrumFrom_, altStrumTo_, altStrumFrom_, 2);
    if (param_id == kAltStrumTo) CorrectRange(altStrumFrom_, altStrumTo_, altStrumTo_, 1);
}

bool PlektorStrummerModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POINTER) return false;
    t_module* partner = args.Next<t_module>();
    if (IsModuleOfKind(partner, "plektor_chord_detector")) {
        detector_ = partner;
        return true;
    }
    if (Plektor2ChordDetectorModule* second = AsSecondDetector(partner)) {
        detector2_ = second;
        return true;
    }
    return false;
}

// Returning true ends the command here, false hands it to the engine's CommonCommand. 57 and 58
// count as handled even in the variants that ignore them.
bool PlektorStrummerModule::OwnCommand(const MidiEvent& e) {
    const int c = e.data1;
    const int v = e.data2;
    if (c == 51) {
        SetBassStrings(e.frame_offset, v);
    } else if (c == 52) {
        engine_.fifthNote = static_cast<uint8_t>(v);
    } else if (c == 56) {
        altRange_ = v != 0;
        if (altRangeShown_.GetOldSchoolIntValue() != (altRange_ ? 1 : 0)) {
            altRangeShown_.SetInternalValue(altRange_ ? 1.0f : 0.0f);
            PostParameter(&altRangeShown_);
        }
    } else if (c == 57 || c == 58) {
        // Only the accent-stroke variants give picks flags of their own.
        if (variant_ != kMX2Tavin && variant_ != kMX2Jorvath) return true;
        if (c == 57) engine_.pickFlag = v != 0;
        if (c == 58) engine_.pickCommonFlag = v != 0;
    } else {
        return false;
    }
    return true;
}

void PlektorStrummerModule::StringReleased(const MidiEvent& e, int i) {
    StrokeEngine& g = engine_;
    // SwapToFifth may have sent fifthNote on the fifth string instead of the string's own note, so
    // a release there counts under either number.
    if (e.data1 != g.stringNote[i] && !(i == g.fifthString && e.data1 == g.fifthNote)) return;
    g.ReleaseString(i);
    // The bass may have moved from the root to the fifth string; without this, releasing the root
    // would leave that note hanging.
    if (i == g.rootString && g.bassSwap && g.sounding[g.fifthString]) {
        g.sounding[g.fifthString] = false;
        g.SendNote(e.frame_offset, g.fifthString, g.stringNote[g.fifthString], 0);
    }
}

void PlektorStrummerModule::SetBassStrings(uint32_t t, int v) {
    StrokeEngine& g = engine_;
    // The value packs two string indexes: v = 69 is 4 * 16 + 5, so the root is string 5 and the
    // fifth is string 4. Larger indexes are held at 5 to stay inside the six-string arrays.
    g.rootString = static_cast<uint8_t>(std::min(v % 16, 5));
    g.fifthString = static_cast<uint8_t>(std::min(v / 16, 5));
    g.bassSwap = variant_ == kBase && g.inChord[g.rootString] != g.inChord[g.fifthString];
    g.AlignSounding(t);
}

// Brings the bass back from the fifth string to the root ahead of a stroke or a root pick. The
// fifth ends before the root starts, and a repeated call does nothing because the fifth no longer
// sounds.
void PlektorStrummerModule::BassMove(uint32_t t) {
    StrokeEngine& g = engine_;
    if (!g.bassSwap || !g.sounding[g.fifthString]) return;
    g.SendNote(t, g.fifthString, g.stringNote[g.fifthString], 0);
    g.sounding[g.fifthString] = false;
    g.SendNote(t, g.rootString, g.stringNote[g.rootString], 64);
    g.sounding[g.rootString] = true;
}

PlektorStrummerModule::Range PlektorStrummerModule::StrokeRange(bool alternate, int v) const {
    const StrokeEngine& g = engine_;
    const int m = g.ChordSize();
    // Chords of one or two strings are struck whole, whatever the velocity, the range choices or
    // the alternate flag say.
    if (m == 1 || m == 2) return {g.LowestInChord(), g.HighestInChord()};

    int f = 0;
    int d = 3;
    bool from_parameters = false;
    // With the alternate range on, keyswitch 10 gives strings 3 to 5, 11 gives 1 to 4 and 12 gives
    // 0 to 2, the first one held winning. With it off, holding one of the three sets the
    // parameters aside and starts from the full range 0 to 5.
    if (altRange_) {
        if (g.KeyswitchHeld(10)) {
            f = 0, d = 0;
        } else if (g.KeyswitchHeld(11)) {
            f = 1, d = 2;
        } else if (g.KeyswitchHeld(12)) {
            f = 3, d = 3;
        } else {
            f = altStrumFrom_.GetOldSchoolIntValue(), d = altStrumTo_.GetOldSchoolIntValue();
            from_parameters = true;
        }
    } else if (!g.KeyswitchHeld(10) && !g.KeyswitchHeld(11) && !g.KeyswitchHeld(12)) {
        f = strumFrom_.GetOldSchoolIntValue(), d = strumTo_.GetOldSchoolIntValue();
        from_parameters = true;
    }
    f = std::clamp(f, 0, 3);
    d = std::clamp(d, 0, 3);
    if (from_parameters && f == kFrom3 && d == kTo4) f = 2;
    int top = kFromString[f];
    int bottom = kToString[d];

    if (g.ThreeStringShape()) {
        bottom = std::max(bottom, g.LowestInChord());
    } else if (bottom <= 2) {
        // Soft strokes hit fewer and inner strings.
        float x = v <= 64 ? static_cast<float>(v) / 128.0f : 0.5f + static_cast<float>(v - 64) / 126.0f;
        int e = 0;
        if (g.KeyswitchHeld(13)) {
            e = 127;
        } else {
            if (!g.KeyswitchHeld(14)) {
                const float r = strumRangeVeloMod_.GetInternalValue();
                // At r = 0 the comparison holds for every x, so x becomes 1 and the division by
                // zero is not reached. r = 0.5 keeps x as it is, and r = 1 squares it.
                if (r <= 0.5f) {
                    x = x >= 2.0f * r ? 1.0f : x / (2.0f * r);
                } else {
                    x = x * ((2.0f * r - 1.0f) * x + 2.0f - 2.0f * r);
                }
            }
            // Back to a velocity of 0 to 127; the extra 0.1 keeps the truncation from losing a
            // step to rounding. With r = 1, v = 100 gives x = 0.786, squared 0.617, and e = 78,
            // which takes string 0 out of a full base-variant stroke. With keyswitch 14 held, e
            // stays 100 and nothing is taken out.
            e = x > 0.5f ? static_cast<int>(x * 126.0f - 62.9f) + 64 : static_cast<int>(x * 128.0f + 0.1f);
            e &= 0xFF;
        }
        // These limits narrow the chosen range and do not widen it, hence min on the top and max
        // on the bottom. If string 2 or 3 is not in the chord, e = 10 falls through to the next
        // step, strings 1 to 3 in the base variant.
        if (e <= 15 && g.inChord[2] && g.inChord[3]) {
            top = std::min(top, 3), bottom = std::max(bottom, 2);
        } else if (e <= 31) {
            if (Mx2() && m == 6) {
                top = std::min(top, 4), bottom = std::max(bottom, 2);
            } else {
                top = std::min(top, 3), bottom = std::max(bottom, 1);
            }
        } else if (e <= 63) {
            top = std::min(top, 4), bottom = std::max(bottom, 1);
        } else if (e <= 95) {
            if (!Mx2() || m >= 5) bottom = std::max(bottom, 1);
        }
    }
    // An alternate stroke stays off the bass: with the root on string 5 or 4 the top is at most 3,
    // with the root on 3 it is at most 2.
    if (alternate && m > 0) top = g.rootString <= 3 ? std::min(top, g.rootString - 1) : std::min(top, 3);
    return {bottom, top};
}

void PlektorStrummerModule::DownStroke(uint32_t t, float step, int v, int alternate, int command) {
    const uint32_t s = engine_.StrokeStepSamples(step, v);
    if (command == 18 && (variant_ == kMX2Tavin || variant_ == kMX2Jorvath)) {
        // Command 18 in these two variants takes its strings from the engine, without StrokeRange,
        // a bass move or the Natural branch.
        const StrokeEngine::AccentRange a = engine_.AccentStrings(v);
        engine_.MechanicalDown(t, s, v, a.bottom, a.top);
        return;
    }
    // The bass has to be back on the root before the hits are made; an alternate stroke leaves it
    // where it is.
    if (alternate != 1) BassMove(t);
    const Range range = StrokeRange(alternate == 1, v);
    if (engine_.NaturalDownBranch(t, s, v, alternate)) return;
    engine_.MechanicalDown(t, s, v, range.bottom, range.top);
}

void PlektorStrummerModule::UpStroke(uint32_t t, float step, int v, int alternate, int command) {
    uint32_t s = engine_.StrokeStepSamples(step, v);
    if (alternate != 1) BassMove(t);
    const Range range = StrokeRange(alternate == 1, v);
    if (engine_.NaturalUpBranch(t, s, v, alternate, command)) return;
    engine_.MechanicalUp(t, s, v, range.bottom, range.top, variant_ == kBase);
}

// Ranks the chord's strings by pitch: k = 5 is the lowest note, 4 the next, and ranks past the end
// take the highest. Of strings with the same note the lowest index stays. With notes 40, 47 and
// 52, k = 5 gives the string of 40 and k = 3 or less that of 52. An empty chord returns k.
int PlektorStrummerModule::SortedString(int k) const {
    const StrokeEngine& g = engine_;
    std::array<int, 6> list{};
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        if (!g.inChord[i]) continue;
        bool repeated = false;
        for (int j = 0; j < n; ++j) repeated |= g.stringNote[list[j]] == g.stringNote[i];
        if (!repeated) list[n++] = i;
    }
    if (n == 0) return k;
    // Rising pitch by insertion (std::stable_sort may take a heap buffer).
    for (int a = 1; a < n; ++a)
        for (int b = a; b > 0 && g.stringNote[list[b]] < g.stringNote[list[b - 1]]; --b) std::swap(list[b], list[b - 1]);
    const int place = std::clamp(5 - k, 0, 5);
    return list[std::min(place, n - 1)];
}

// Maps a pick position, k = 4 for command 24 down to 0 for command 28, to a string by the size and
// shape of the chord. Four strings are counted down from the highest: with strings 0 to 3, k = 4
// gives 3, k = 3 gives 2, k = 1 gives 0, and k = 0 runs out and gets the lowest, 0 again.
int PlektorStrummerModule::PositionString(int k) const {
    const StrokeEngine& g = engine_;
    const int m = g.ChordSize();
    const int lowest = g.LowestInChord();
    const int highest = g.HighestInChord();
    if (m == 0 || m == 6) return k;
    if (m == 1) return highest;
    if (m == 2) return lowest;
    if (m == 3) {
        if (k < 3) return lowest;
        for (int i = lowest + 1; i < highest; ++i)
            if (g.inChord[i]) return i;
        return lowest;
    }
    int skipped = -1;  // a string the count passes over
    if (m == 5) {
        int missing = 0;
        while (g.inChord[missing]) ++missing;
        if (missing >= 4) return k;
        if (missing == 0) {
            if (g.fifthString == 4) return k == 0 ? 1 : k;
            return k + 1;
        }
        // The count passes over the fifth string. With string 2 missing and the fifth on 4, k = 4
        // gives 5, k = 3 gives 3 and k = 2 gives 1.
        skipped = g.fifthString;
    }
    if (k == 4) return highest;
    int count = 0;
    for (int i = highest - 1; i >= lowest; --i) {
        if (!g.inChord[i] || i == skipped) continue;
        if (++count == 4 - k) return i;
    }
    return lowest;
}

int PlektorStrummerModule::OrderedString(int c, bool keyboard) const {
    const StrokeEngine& g = engine_;
    // c has to be 24 to 28 to stay inside the five rows; PickCommand deals with 22 and 23 on its
    // own.
    const int row = c - 24;
    if (keyboard) {
        const bool low_strings = g.inChord[4] || g.inChord[5];
        return FirstInChord(low_strings ? kKeyboardLow[row] : kKeyboardHigh[row], g.inChord);
    }
    return FirstInChord(kJorvathGuitar[row], g.inChord);
}

void PlektorStrummerModule::PickCommand(uint32_t t, int c, int v, bool keyboard) {
    StrokeEngine& g = engine_;
    const uint32_t at = g.SchedulePick(t);
    const bool accent_variant = variant_ == kMX2Tavin || variant_ == kMX2Jorvath;
    int string = 0;
    int reported = -1;
    if (c == 22 || c == 23) {
        if (keyboard) {
            string = SortedString(c == 22 || accent_variant ? 5 : 4);
        } else {
            string = c == 22 ? g.rootString : g.fifthString;
            if (c == 23) reported = 0;
            // The bass note moves at the pick's scheduled time and ahead of the pick itself.
            PickWithBass(at, string);
        }
    } else {
        const int k = 28 - c;
        if (keyboard || variant_ == kMX2Jorvath) {
            string = OrderedString(c, keyboard);
        } else if (variant_ == kMX2Tavin) {
            string = SortedString(k);
        } else {
            string = PositionString(k);
        }
    }
    g.Pick(t, at, string, v, reported < 0 ? string : reported);
}

void PlektorStrummerModule::PickWithBass(uint32_t t, int string) {
    if (string == engine_.rootString) {
        BassMove(t);
    } else if (string == engine_.fifthString) {
        SwapToFifth(t);
    }
}

void PlektorStrummerModule::SwapToFifth(uint32_t t) {
    StrokeEngine& g = engine_;
    const int root = g.rootString;
    const int fifth = g.fifthString;
    // A single bass note changes strings, root off and then fifth on, the reverse of BassMove.
    if (g.bassSwap && g.sounding[root]) {
        g.SendNote(t, root, g.stringNote[root], 0);
        g.sounding[root] = false;
        g.SendNote(t, fifth, g.stringNote[fifth], 64);
        g.sounding[fifth] = true;
    } else if (Mx2()) {
        // Here the root keeps sounding and the fifth string gets fifthNote beside it, or the value
        // 0 when the root is silent, so the fifth's flag ends up equal to the root's.
        g.SendNote(t, fifth, g.fifthNote, g.sounding[root] ? 64 : 0);
        g.sounding[fifth] = g.sounding[root];
    }
}

}  // namespace qvn::chords

t_module* create_plektor_strummer(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStrummerModule>(construction);
}

t_module* create_plektor_strummer_mx2(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStrummerModuleMX2>(construction);
}

t_module* create_plektor_strummer_mx2_tavin(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStrummerModuleMX2Tavin>(construction);
}

t_module* create_plektor_strummer_mx2_jorvath(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStrummerModuleMX2Jorvath>(construction);
}
