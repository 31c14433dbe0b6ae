#include <atomic>
#include <cmath>
#include <thread>
#include <limits>
#include <string>

#include "modular/dsp/stereo_level_meter.h"
#include "product_common/multi_parameter_storage.h"
#include "tests/product_common/controller/controller_fixture.h"

using ctltest::ControllerTest;
using ctltest::g_now;

TEST_F(ControllerTest, OutputIsClampedOrSoftClippedAndNonFiniteIsReset) {
    struct Case {
        bool soft;
        float in, out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {false, 1.5f, 0.99999f}, {true, 1.5f, 0.95549f},  {true, 0.8f, 0.78130f},
        {true, -1.5f, -0.95549f}, {true, 0.5f, 0.5f},     {false, 0.5f, 0.5f},
        {false, -2.0f, -0.99999f}, {true, 0.7f, 0.7f},    {false, std::nanf(""), 0.0f},
        {true, inf, 0.0f},
    };
    Start("");
    Resume();
    for (const Case& c : cases) {
        Lua(c.soft ? "synth.setSoftClipping(true)" : "synth.setSoftClipping(false)");
        synth->level = c.in;
        // An odd length: the frames past the last group of four are clipped too.
        ASSERT_TRUE(Block(15));
        for (size_t k = 0; k < 15; ++k) {
            EXPECT_NEAR(outL[k], c.out, 2e-5) << "soft " << c.soft << " in " << c.in << " frame " << k;
            EXPECT_NEAR(outR[k], c.out, 2e-5) << "soft " << c.soft << " in " << c.in << " frame " << k;
        }
    }
}

TEST_F(ControllerTest, SafeRequestFadesTheBlockHandsOverAndBusyBlockKeepsItsMidi) {
    Start("callbacks.safe = function() safeRuns = (safeRuns or 0) + 1; wasSafe = synth.isInSafeContext() end");
    Resume();
    synth->level = 0.5f;
    Lua("synth.setDSPAtomicSlot(134, 1)");
    ASSERT_TRUE(Block(64));
    EXPECT_FLOAT_EQ(outL[0], 0.5f);
    EXPECT_FLOAT_EQ(outL[32], 0.25f);
    EXPECT_FLOAT_EQ(outR[63], 0.5f / 64);
    EXPECT_EQ(controller->SafeWord(), 2);

    // The control side holds the synth: silence, and the note waits.
    host.Add(10, 0x90, 60, 100);
    std::fill(outL.begin(), outL.end(), 7.0f);
    const int processed = synth->processCount;
    EXPECT_TRUE(Block(64));
    EXPECT_EQ(synth->processCount, processed);
    EXPECT_EQ(outL[0], 0.0f);
    EXPECT_EQ(outL[63], 0.0f);
    EXPECT_EQ(outL[64], 7.0f);

    controller->Idle();
    EXPECT_EQ(Eval("safeRuns"), "1");
    EXPECT_EQ(Eval("wasSafe"), "true");
    EXPECT_EQ(controller->SafeWord(), 0);
    EXPECT_EQ(Slot(134), 0.0f);

    host.Clear();
    ASSERT_TRUE(Block(64));
    EXPECT_TRUE(SynthGot(0x90, 60, 100, 0));
    EXPECT_FLOAT_EQ(outL[63], 0.5f);
}

TEST_F(ControllerTest, InjectedMidiLandsAtItsDueFrame) {
    Start("");
    Resume(48000.0f);
    g_now = 1.0;
    Lua("local t = synth.timestamp()\n"
        "synth.injectMIDI(0x90, 60, 100, t + 0.010)\n"  // 480 frames ahead
        "synth.injectMIDI(0x90, 61, 100, 0)\n"          // as soon as possible
        "synth.injectMIDI(0x90, 62, 100, t - 1)\n"      // already due
        "synth.injectMIDI(0x90, 63, 100, t + 0.020)\n"  // 960: the next block
        "synth.injectMIDI(0x90, 64, 100, 0, 0x90, 65, 100)");  // the incomplete group is ignored
    ASSERT_TRUE(Block(512));
    EXPECT_TRUE(SynthGot(0x90, 60, 100, 480));
    EXPECT_TRUE(SynthGot(0x90, 61, 100, 0));
    EXPECT_TRUE(SynthGot(0x90, 62, 100, 0));
    EXPECT_TRUE(SynthGot(0x90, 64, 100, 0));
    EXPECT_EQ(synth->events.size(), 4u);
    ASSERT_TRUE(Block(512));
    EXPECT_TRUE(SynthGot(0x90, 63, 100, 448));
    EXPECT_EQ(synth->events.size(), 1u);
}

// Small blocks read the clock only now and then: the time since the last
// block stays within 10 ms of audio (and one block), the load is published,
// and injected MIDI still lands on its due frame.
TEST_F(ControllerTest, SmallBlocksKeepTheBlockTimeAndInjectedMidiOnTime) {
    Start("");
    Resume(48000.0f);
    const double block = 32.0 / 48000.0;
    for (int b = 0; b < 100; ++b) {
        ASSERT_TRUE(Block(32));
        g_now += block;
        ASSERT_LE(std::stod(Eval("synth.timeElapsedSinceLastProcess()")), 0.01 + 2 * block + 1e-9) << b;
    }
    EXPECT_TRUE(std::isfinite(Slot(DSPAtomicSlots::kLoad)));
    for (int b = 0; b < 3; ++b) {
        ASSERT_TRUE(Block(32));
        g_now += block;
    }
    Lua("synth.injectMIDI(0x90, 60, 100, synth.timestamp() + 40 / 48000)");
    ASSERT_TRUE(Block(32));
    EXPECT_TRUE(synth->events.empty());
    g_now += block;
    ASSERT_TRUE(Block(32));
    EXPECT_TRUE(SynthGot(0x90, 60, 100, 8));
}

TEST_F(ControllerTest, SkipDropsEverythingQueuedBeforeItAndSendsAllNotesOff) {
    Start("");
    Resume(48000.0f);
    Lua("synth.injectMIDI(0x90, 70, 100, synth.timestamp() + 1)");
    ASSERT_TRUE(Block(512));  // now waiting in the controller's list
    EXPECT_TRUE(synth->events.empty());
    Lua("synth.injectMIDI(0x90, 71, 100, 0); synth.skipInjectedMIDI(); synth.injectMIDI(0x90, 72, 100, 0)");
    ASSERT_TRUE(Block(512));
    ASSERT_EQ(synth->events.size(), 2u);
    EXPECT_TRUE(SynthGot(0xB0, 123, 0, 0));
    EXPECT_TRUE(SynthGot(0x90, 72, 100, 0));
    g_now += 2.0;
    ASSERT_TRUE(Block(512));
    EXPECT_TRUE(synth->events.empty());
}

TEST_F(ControllerTest, PitchBendSlotAndRememberedControllersAreResentOnResume) {
    Start("callbacks.samplingRateChanged = function() rateCalls = (rateCalls or 0) + 1 end\n"
          "callbacks.saveState = function() saves = (saves or 0) + 1; return 'x' end");
    Resume(48000.0f);
    struct Bend {
        uint8_t lsb, msb;
        float slot;
    };
    for (const Bend& b : {Bend{0x00, 0x40, 0.0f}, Bend{0x7F, 0x7F, 1.0f}, Bend{0x00, 0x00, -1.0f}}) {
        host.Clear();
        host.Add(0, 0xE0, b.lsb, b.msb);
        ASSERT_TRUE(Block(64));
        EXPECT_FLOAT_EQ(Slot(140), b.slot);
    }
    host.Clear();
    host.Add(0, 0xE0, 72, 65);  // +200
    host.Add(1, 0xB0, 7, 100);
    host.Add(2, 0xB1, 1, 0);  // a zero value is not re-sent
    ASSERT_TRUE(Block(64));
    host.Clear();

    const int resets = synth->resetCount;
    controller->Suspend();
    EXPECT_EQ(Eval("synth.isSynthRunning()"), "false");
    controller->SamplingRateChanged(48000.0f);  // same rate
    EXPECT_EQ(synth->resetCount, resets + 1);
    EXPECT_EQ(Eval("rateCalls"), "1");  // only the first resume changed the rate
    EXPECT_EQ(Eval("saves"), "1");
    ASSERT_TRUE(Block(64));
    EXPECT_TRUE(SynthGot(0xE0, 72, 65, 0));
    EXPECT_TRUE(SynthGot(0xB0, 7, 100, 0));
    EXPECT_EQ(synth->events.size(), 2u);
}

TEST_F(ControllerTest, HeldNoteBitsVelocitiesAndAllNotesOff) {
    Start("");
    Resume();
    auto send = [&](uint8_t status, uint8_t d1, uint8_t d2) {
        host.Clear();
        host.Add(0, status, d1, d2);
        ASSERT_TRUE(Block(32));
    };
    send(0x90, 60, 90);
    EXPECT_EQ(Slot(146), 4096.0f);  // note 60 is bit 12 of the notes 48-71
    EXPECT_EQ(Slot(151), 90.0f);
    EXPECT_EQ(Slot(150), 1.0f);
    send(0x80, 60, 30);
    EXPECT_EQ(Slot(146), 0.0f);
    EXPECT_EQ(Slot(152), 30.0f);
    send(0x90, 0, 1);
    send(0x93, 127, 1);  // channels are not distinguished
    send(0x90, 23, 1);
    EXPECT_EQ(Slot(144), float((1 << 0) | (1 << 23)));
    EXPECT_EQ(Slot(149), float(1 << 7));
    send(0x90, 23, 0);  // a note-on with velocity 0 releases at 64
    EXPECT_EQ(Slot(144), 1.0f);
    EXPECT_EQ(Slot(152), 64.0f);
    send(0xB2, 123, 0);
    for (int s = 144; s <= 149; ++s) EXPECT_EQ(Slot(s), 0.0f) << s;
    EXPECT_EQ(Slot(123), 0.0f);
    send(0xC0, 5, 0);
    EXPECT_EQ(Slot(128), 5.0f);
}

TEST_F(ControllerTest, ControllerDescriptorMarksPartnerControllers) {
    Start("");
    Resume();
    struct Step {
        uint8_t status, d1, d2;
        uint32_t descriptor;
    };
    const uint32_t valid = 1u << 20, partner = 1u << 21;
    const Step steps[] = {
        {0xB0, 7, 100, 7 | (100u << 8) | valid},
        {0xB0, 39, 5, 39 | (5u << 8) | valid | partner},       // fine part of CC 7
        {0xB0, 39, 6, 39 | (6u << 8) | valid | partner},       // repeats keep the mark
        {0xB1, 39, 6, 39 | (6u << 8) | (1u << 16) | valid},   // another channel
        {0xD1, 50, 0, 128 | (1u << 16) | valid},
        {0xE1, 0, 64, 129 | (64u << 8) | (1u << 16) | valid},
    };
    for (const Step& s : steps) {
        host.Clear();
        host.Add(0, s.status, s.d1, s.d2);
        ASSERT_TRUE(Block(16));
        EXPECT_EQ(static_cast<uint32_t>(Slot(139)), s.descriptor) << int(s.d1);
    }
}

TEST_F(ControllerTest, InputVolumeRampsToTheParameterAndPassesUnityThrough) {
    // Parameter 3 is not exported, so scripts hold it in the controller's cache.
    Start("callbacks.initialize = function() synth.setParameter(3, 2.0); synth.enableInputVolumeHandling(3, 2.0, 2) end");
    Resume(48000.0f);
    std::fill(inL.begin(), inL.end(), 0.8f);
    std::fill(inR.begin(), inR.end(), 0.8f);
    ASSERT_TRUE(Block(512, true));
    EXPECT_EQ(synth->lastInputs, inL.data());  // unity: the host's own buffers

    Lua("synth.setParameter(3, 1.0)");  // half gain, ramped over 4800 frames
    ASSERT_TRUE(Block(512, true));
    EXPECT_NE(synth->lastInputs, inL.data());
    EXPECT_GT(synth->lastInputs[511], 0.4f);
    EXPECT_LT(synth->lastInputs[511], 0.8f);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Block(512, true));
    EXPECT_FLOAT_EQ(synth->lastInputs[0], 0.4f);
    EXPECT_FLOAT_EQ(outL[0], 0.4f);

    testing::internal::CaptureStderr();
    Lua("synth.enableInputVolumeHandling(99)");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "EnableInputVolumeHandling called with bad parameters: parameterIndex 98 (engine has 4 parameters)"),
              std::string::npos);
    ASSERT_TRUE(Block(512, true));
    EXPECT_EQ(synth->lastInputs, inL.data());
}

TEST_F(ControllerTest, MidiLinksDriveParametersUntilRemoved) {
    Start("");
    ASSERT_EQ(Lua("synth.enableMIDILinks()\n"
                  "synth.midiMapController:Add(1, nil, 4, {0.0, 1.0})\n"  // not exported: cache
                  "synth.midiMapController:Add(1, 2, 1, {0.5})"),         // exported, channel 2 only
              "");
    Resume();
    host.Add(0, 0xB0, 1, 100);
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[3], 1.0f);
    EXPECT_FLOAT_EQ(params->values[0], 0.1f);  // channel 1: not linked
    EXPECT_EQ(params->reported, 0);
    host.Clear();
    host.Add(0, 0xB1, 1, 10);
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[3], 0.0f);
    EXPECT_FLOAT_EQ(params->values[0], 0.5f);
    EXPECT_FLOAT_EQ(synth->values[0], 0.5f);
    EXPECT_EQ(params->reported, 0);  // not reported to the host as automation

    EXPECT_EQ(Lua("synth.midiMapController:Remove(1, nil, 4); synth.midiMapController:Compact()"), "");
    host.Clear();
    host.Add(0, 0xB0, 1, 100);
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[3], 0.0f);
}

// A learned controller's move is counted before its value moves: a wrapper
// (the VST 3 plug-in) that finds the value moved finds the count moved too,
// and knows the move for a learned one whenever it looks. The storage here
// notes the count as each value is stored.
TEST_F(ControllerTest, ALearnedMoveIsCountedBeforeItsValueMoves) {
    struct CountingStorage : MultiParameterStorage {
        CountingStorage() {
            Resize(2);
            for (size_t i = 0; i < 2; ++i) SetParameterInfo(i, "p", 0.0f, 1.0f, 0.5f, false, true, false, nullptr, 1.0f, {});
        }
        float GetValue(size_t i) override { return values[i]; }
        void SetValue(size_t i, float v) override {
            values[i] = v;
            countedWhenStored.push_back(learned[i]);
        }
        void SetValueAutomated(size_t i, float v) override { SetValue(i, v); }
        void BeginEdit(size_t) override {}
        void EndEdit(size_t) override {}
        void UpdateDisplay() override {}
        void NoteLearnedMove(size_t i) override { ++learned[i]; }
        float values[2] = {0.0f, 0.0f};
        int learned[2] = {0, 0};
        std::vector<int> countedWhenStored;
    } storage;
    QvnMultiParameterController multi(&storage, false);
    parameterController = &multi;
    Start("");
    ASSERT_EQ(Lua("synth.enableMIDILinks()\n"
                  "synth.midiMapController:Add(1, nil, 2, {0.0, 1.0})"),
              "");
    Resume();
    storage.countedWhenStored.clear();  // what the start stored
    // The link's two values: 1 from controller value 64 on, 0 below.
    for (const auto& [value, stored] : {std::pair<uint8_t, float>{100, 1.0f}, {20, 0.0f}}) {
        host.Clear();
        host.Add(0, 0xB0, 1, value);
        ASSERT_TRUE(Block(16));
        EXPECT_EQ(storage.values[1], stored);
    }
    EXPECT_EQ(storage.countedWhenStored, (std::vector<int>{1, 2})) << "a value stored before its move was counted";
    controller.reset();  // before the storage it reads
}

TEST_F(ControllerTest, MetersAndTransportArePublished) {
    Start("");
    Resume(48000.0f);
    synth->level = 0.5f;
    TransportInfo playing{1, 4.0, 98.0};
    float* outs[2] = {outL.data(), outR.data()};
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(controller->Process(host, nullptr, nullptr, outs, 512, true, 0, 2, &playing));
    EXPECT_EQ(Slot(136), 1.0f);
    EXPECT_EQ(Slot(137), 98.0f);
    EXPECT_EQ(synth->tempo, 98.0);
    // 0.5 full scale: mean square 0.25, 10*log10(0.25) + 20 = 13.98.
    EXPECT_NEAR(Slot(129), 13.98f, 0.05f);
    EXPECT_NEAR(Slot(130), 13.98f, 0.05f);
    EXPECT_EQ(Slot(131), 0.0f);
    synth->level = 1.5f;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(controller->Process(host, nullptr, nullptr, outs, 512, true, 0, 2, &playing));
    EXPECT_EQ(Slot(131), 1.0f);
    EXPECT_GE(Slot(138), 0.0f);
    ASSERT_TRUE(Block(64));  // without transport: the controller's default
    EXPECT_EQ(Slot(136), 0.0f);
    EXPECT_EQ(Slot(137), 120.0f);
}

// The clip looks at a block as a whole before it touches it: one sample
// beyond the limit, in a group of four or in the frames after the last group,
// is still clipped, and the samples around it are left as they were.
TEST_F(ControllerTest, ClipFindsOneLoudSampleAnywhereInTheBlock) {
    Start("");
    Resume();
    for (const bool soft : {false, true}) {
        Lua(soft ? "synth.setSoftClipping(true)" : "synth.setSoftClipping(false)");
        for (const size_t at : {size_t{0}, size_t{5}, size_t{11}, size_t{12}, size_t{14}}) {
            std::fill(inL.begin(), inL.end(), 0.3f);
            std::fill(inR.begin(), inR.end(), -0.3f);
            inL[at] = 1.5f;
            inR[at] = -1.5f;
            ASSERT_TRUE(Block(15, true));
            const float clipped = soft ? 0.95549f : 0.99999f;
            for (size_t k = 0; k < 15; ++k) {
                EXPECT_NEAR(outL[k], k == at ? clipped : 0.3f, 2e-5) << soft << " at " << at << " frame " << k;
                EXPECT_NEAR(outR[k], k == at ? -clipped : -0.3f, 2e-5) << soft << " at " << at << " frame " << k;
            }
        }
    }
}

// A side with a non-finite sample (and maybe a loud one): the first is
// reset, the second still clipped, the rest left alone (in the groups of four
// and in the frames after them).
TEST_F(ControllerTest, ANonFiniteSampleIsResetAndALoudOneBesideItClipped) {
    Start("");
    Resume();
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    for (const bool soft : {false, true}) {
        Lua(soft ? "synth.setSoftClipping(true)" : "synth.setSoftClipping(false)");
        struct Case {
            size_t bad, loud;  // loud 15: none
        };
        for (const Case& c : {Case{2, 14}, Case{13, 5}, Case{13, 15}, Case{1, 15}}) {
            const size_t bad = c.bad, loud = c.loud;
            std::fill(inL.begin(), inL.end(), 0.3f);
            std::fill(inR.begin(), inR.end(), -0.3f);
            inL[bad] = nan;
            inR[bad] = -inf;
            if (loud < 15) {
                inL[loud] = 1.5f;
                inR[loud] = -1.5f;
            }
            ASSERT_TRUE(Block(15, true));
            const float clipped = soft ? 0.95549f : 0.99999f;
            for (size_t k = 0; k < 15; ++k) {
                const float want = k == bad ? 0.0f : (k == loud ? clipped : 0.3f);
                EXPECT_NEAR(outL[k], want, 2e-5) << soft << " bad " << bad << " loud " << loud << " frame " << k;
                EXPECT_NEAR(outR[k], -want, 2e-5) << soft << " bad " << bad << " loud " << loud << " frame " << k;
            }
        }
    }
}

// The level slots hold exactly what a meter fed the same blocks shows, on
// both sides of the input and the output, whenever they are read; what a
// script writes there reads back until the next block meters again.
TEST_F(ControllerTest, LevelSlotsReadTheMetersLevelsExactly) {
    Start("");
    Resume(48000.0f);
    StereoLevelMeter in, out;
    in.Init(48000.0f);
    out.Init(48000.0f);
    for (int b = 0; b < 40; ++b) {
        for (size_t k = 0; k < 32; ++k) {
            inL[k] = 0.4f * std::sin(0.05f * static_cast<float>(b * 32 + k));
            inR[k] = 0.1f * inL[k] + 0.02f;
        }
        ASSERT_TRUE(Block(32, true));
        in.ProcessBoth(inL.data(), inR.data(), 32);
        out.ProcessBoth(outL.data(), outR.data(), 32);  // clipped as the host gets them; nothing is loud here
        if (b % 7 != 3) continue;
        EXPECT_EQ(Slot(153), in.level[0]) << b;
        EXPECT_EQ(Slot(154), in.level[1]) << b;
        EXPECT_EQ(Slot(129), out.level[0]) << b;
        EXPECT_EQ(Slot(130), out.level[1]) << b;
    }
    Lua("synth.setDSPAtomicSlot(129, -7)");
    EXPECT_EQ(Slot(129), -7.0f);
    EXPECT_EQ(Eval("synth.getDSPAtomicSlot(129)"), "-7");
    ASSERT_TRUE(Block(32, true));
    out.ProcessBoth(outL.data(), outR.data(), 32);
    EXPECT_EQ(Slot(129), out.level[0]);
}

// Before the first block and after the blocks stop, the output and input
// levels read as silence (far under the -60 dB a meter shows), not as the
// -20 dBFS a plain 0 in the slot would be; a clip light stays lit until it
// is cleared. The legacy meter's powers fall to 0.
TEST_F(ControllerTest, LevelsReadSilenceBeforeTheFirstBlockAndOnceBlocksStop) {
    for (const bool legacy : {false, true}) {
        Start(legacy ? "synth.setUseLegacyMeter()" : "");
        auto silent = [&](int s) { return legacy ? Slot(s) == 0.0f : Slot(s) <= -100.0f; };
        for (int s : {129, 130, 153, 154}) EXPECT_TRUE(silent(s)) << legacy << " slot " << s << ": " << Slot(s);
        Resume(48000.0f);
        std::fill(inL.begin(), inL.end(), 1.5f);  // the synth passes its inputs through: loud
        std::fill(inR.begin(), inR.end(), -1.5f);
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(Block(512, true));
        for (int s : {129, 130, 153, 154}) EXPECT_GT(Slot(s), legacy ? 0.1f : 10.0f) << legacy << " slot " << s;
        EXPECT_GT(Slot(131), 0.0f);
        controller->Suspend();
        for (int s : {129, 130, 153, 154}) EXPECT_TRUE(silent(s)) << legacy << " slot " << s << ": " << Slot(s);
        EXPECT_GT(Slot(131), 0.0f);
        controller.reset();
    }
}

TEST_F(ControllerTest, LegacyMeterPublishesPowerPeakAndSlowPower) {
    Start("synth.setUseLegacyMeter()");
    Resume(48000.0f);
    std::fill(inL.begin(), inL.end(), 0.5f);
    std::fill(inR.begin(), inR.end(), -0.5f);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Block(512, true));  // the synth passes its inputs through
    for (int s : {129, 130, 153, 154}) EXPECT_NEAR(Slot(s), 0.25f, 1e-3f) << s;  // mean power
    for (int s : {131, 132, 157, 158}) EXPECT_FLOAT_EQ(Slot(s), 0.5f) << s;     // peak
    for (int s : {142, 143, 155, 156}) {                                          // 4 s follower, still rising
        EXPECT_GT(Slot(s), 0.01f) << s;
        EXPECT_LT(Slot(s), 0.25f) << s;
    }
}

// Scripts edit the link map and inject MIDI while blocks walk and drain them;
// under the address sanitizer this catches a link freed during a walk.
TEST_F(ControllerTest, LinkEditsAndInjectionRaceSafelyWithBlocks) {
    Start("");
    Resume();
    ASSERT_EQ(Lua("synth.enableMIDILinks()"), "");
    host.Add(0, 0xB0, 1, 100);
    std::atomic<bool> done{false};
    size_t received = 0;
    std::thread audio([&] {
        while (!done.load()) {
            Block(32);
            for (const MidiEvent& e : synth->events) received += e.status == 0x90 ? 1 : 0;
        }
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(Lua("local m = synth.midiMapController\n"
                      "m:Add(1, nil, 4, {0.25, 0.75}); m:Add(1, 1, 3, {0.5})\n"
                      "m:Remove(1, nil, 4); m:RemoveByParameter(3); m:Compact()\n"
                      "synth.injectMIDI(0x90, 60, 1, 0)"),
                  "");
    }
    while (controller->Ring().Pending() > 0) std::this_thread::yield();
    done = true;
    audio.join();
    Block(32);
    EXPECT_EQ(received, 300u);
}
