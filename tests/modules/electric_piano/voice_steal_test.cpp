// A sounding voice taken for another note: the old note fades out in a
// short tail of its own, without a click, and the new one starts as on a
// voice at rest. A key struck again on its own sounding voice strikes the
// tine or reed that still rings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/fast_paths.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"
#include "tests/modules/electric_piano/reference_piano_voice.h"
#include "tests/support/sound_measures.h"

namespace electric_piano_test {

namespace {

using qvn::electric_piano::Control;
using qvn::electric_piano::Instrument;
using qvn::electric_piano::TineReedVoice;
using qvn::electric_piano::VoiceBank;

constexpr float kRate = 44100.0f;
constexpr size_t kTail = 441;  // a hundredth of a second

const char* Name(Instrument i) { return i == Instrument::kTine ? "tine" : "reed"; }

// Notes on one voice as the keyboard plays them: each starts at `at` with
// its key; the gate drops for `gap` samples before each note but the first
// (the keyboard's gap when it takes a sounding voice), with the new pitch.
struct Take {
    struct Note {
        size_t at;
        int key;
    };
    std::vector<Note> notes;
    size_t gap = 50;
    bool pedal = true;
    float velocity = 0.6f;

    template <class Voice>
    std::vector<float> Render(Voice& v, size_t total, size_t block) const {
        std::vector<float> out(total), gate(block), pitch(block), velocity_in(block, velocity);
        v.SetSustain(pedal);
        for (size_t start = 0; start < total; start += block) {
            const size_t n = std::min(block, total - start);
            for (size_t k = 0; k < n; ++k) {
                const size_t t = start + k;
                size_t which = 0;
                while (which + 1 < notes.size() && notes[which + 1].at <= t) ++which;
                const bool started = t >= notes[0].at;
                const bool waiting = which > 0 && t < notes[which].at + gap;
                gate[k] = started && !waiting ? 1.0f : 0.0f;
                pitch[k] = (notes[which].key - 60) / 12.0f;
            }
            v.Process(gate.data(), pitch.data(), velocity_in.data(), out.data() + start, n);
        }
        return out;
    }
};

template <class Voice>
std::vector<float> Play(Instrument instrument, const Take& take, size_t total, size_t block = 64, float drive = 0.5f,
                        const qvn::electric_piano::BankSettings& settings = {}) {
    Voice v(instrument);
    v.Init(kRate);
    v.SetBankSettings(settings);
    v.Set(Control::kPickUpAmpIn, drive);
    return take.Render(v, total, block);
}

// Key 84 struck hard and taken 0.1 s later (still loud) for key 54 or its
// neighbour 85: after the fade the voice plays the new note exactly as a
// voice at rest does (with the keyboard's gap before it).
TEST(VoiceSteal, TheNewNoteStartsAsOnAVoiceAtRest) {
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        for (int second : {54, 85}) {
            SCOPED_TRACE(std::string(Name(instrument)) + ", then key " + std::to_string(second));
            const size_t steal = 4510, total = 16000;
            const std::vector<float> stolen = Play<TineReedVoice>(instrument, {{{100, 84}, {steal, second}}}, total);
            Take alone{{{steal + 50, second}}};
            const std::vector<float> fresh = Play<TineReedVoice>(instrument, alone, total);
            const size_t after = steal + 50 + kTail;
            EXPECT_GT(xj3test::PeakOf(stolen, steal - 200, steal), 1e-3) << "the first note still sounds";
            for (size_t t = after; t < total; ++t) ASSERT_EQ(stolen[t], fresh[t]) << "sample " << t;
        }
    }
}

// What the old note adds (the stolen voice less the new note alone) goes
// on without a step when the new key comes and has faded out a hundredth
// of a second later: its sharpest bend there is no sharper than the note's
// own just before.
TEST(VoiceSteal, TheOldNoteFadesOutWithoutAClick) {
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        for (bool pedal : {true, false}) {
            SCOPED_TRACE(std::string(Name(instrument)) + (pedal ? ", pedal" : ", no pedal"));
            const size_t steal = 4510, rise = steal + 50, total = 8000;
            Take take{{{100, 84}, {steal, 54}}};
            take.pedal = pedal;
            const std::vector<float> stolen = Play<TineReedVoice>(instrument, take, total);
            Take alone{{{rise, 54}}};
            alone.pedal = pedal;
            const std::vector<float> fresh = Play<TineReedVoice>(instrument, alone, total);
            std::vector<float> old(total);
            for (size_t t = 0; t < total; ++t) old[t] = stolen[t] - fresh[t];
            EXPECT_LE(xj3test::clicks::SpikeDb(old, rise, 500, kTail + 100), 1.0);
            EXPECT_EQ(xj3test::PeakOf(old, rise + kTail, total), 0.0);
        }
    }
}

// Key 72 struck, released and struck again 0.1 s later without the pedal,
// at a pitch `cents` off its own (the keyboard's tuning and velocity
// offsets stay well inside a twenty-fourth of an octave), with the mallet's
// force at 0 from the second strike on: struck again on its own voice, the
// tine or reed rings on through the new note (every signal state carries
// over); taken for another note, the ringing note fades out and the
// forceless new one is silent.
TEST(VoiceSteal, AKeyStruckAgainOnItsOwnVoiceRingsOn) {
    const struct {
        float cents;
        bool rings_on;
    } cases[] = {{0.0f, true}, {30.0f, true}, {-30.0f, true}, {48.0f, true},
                 {52.0f, false}, {-52.0f, false}, {-700.0f, false}};
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(Name(instrument)) + ", " + std::to_string(c.cents) + " cents");
            const size_t again = 4510, gap = 50, total = 8000, block = 32;
            TineReedVoice v(instrument);
            v.Init(kRate);
            std::vector<float> out(total), gate(block), pitch(block), velocity(block, 0.6f);
            for (size_t start = 0; start < total; start += block) {
                if (start <= again && again < start + block) v.Set(Control::kMalletForce, 0.0f);
                for (size_t k = 0; k < block; ++k) {
                    const size_t t = start + k;
                    gate[k] = t >= 100 && (t < again || t >= again + gap) ? 1.0f : 0.0f;
                    pitch[k] = 1.0f + (t >= again + gap ? c.cents / 1200.0f : 0.0f);
                }
                v.Process(gate.data(), pitch.data(), velocity.data(), out.data() + start, block);
            }
            const double before = xj3test::Rms(out, again - 1000, 1000);
            const double after = xj3test::Rms(out, again + gap + kTail, 1000);
            ASSERT_GT(before, 1e-3);
            if (c.rings_on)
                EXPECT_GT(xj3test::Db(after / before), -6.0);
            else
                EXPECT_LT(after, 1e-9);
        }
    }
}

// The voice and the plain-double reference agree through steals and keys
// struck again, at every block size the voice renders differently, with
// the fast paths on and off, at the default drive and at full drive (with
// the instrument's kernel settings the tail then runs the band-limited
// pick-up).
TEST(VoiceSteal, TheVoiceAndItsReferenceAgreeThroughSteals) {
    const Take take{{{100, 60}, {9000, 67}, {9300, 67}, {20000, 40}, {20200, 88}, {31000, 88}}};
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        for (float drive : {0.5f, 2.0f}) {
            for (size_t block : {32u, 37u, 512u}) {
                for (bool fast : {true, false}) {
                    SCOPED_TRACE(std::string(Name(instrument)) + ", drive " + std::to_string(drive) + ", block " +
                                 std::to_string(block) + (fast ? "" : ", general route"));
                    qvn::SetFastPaths(fast);
                    const qvn::electric_piano::BankSettings settings =
                        drive > 0.5f ? VoiceBank::kKernelSettings : qvn::electric_piano::BankSettings{};
                    const std::vector<float> a = Play<TineReedVoice>(instrument, take, 44100, block, drive, settings);
                    const std::vector<float> b =
                        Play<ReferencePianoVoice>(instrument, take, 44100, block, drive, settings);
                    double diff = 0.0, level = 0.0;
                    for (size_t i = 0; i < a.size(); ++i) {
                        diff += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
                        level += double(b[i]) * b[i];
                    }
                    ASSERT_GT(level, 0.0);
                    EXPECT_LT(10.0 * std::log10(diff / level + 1e-300), -80.0);
                }
            }
        }
    }
    qvn::SetFastPaths(true);
}

}  // namespace

}  // namespace electric_piano_test
