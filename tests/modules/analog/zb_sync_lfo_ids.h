#pragma once
// The message ids of "zb_sync_lfo" as the interface sends them: the clocked
// LFO's seven settings from id 2, then the record's own.
namespace analog_test {

enum ZbSyncLfoId : int {
    kSource = 2,
    kCoarse = 3,
    kFine = 4,
    kSteps = 5,
    kWave = 6,
    kPolarity = 7,
    kWidth = 8,
    kReset = 10,
    kAltTempo = 11,
    kPhase = 12,
    kDelay = 14,
    kFade = 15,
    kResetOnGate = 16,
    kOnce = 17,
    kRateMod = 18,
    kRateModInv = 19,
    kAmpMod = 20,
    kAmpModInv = 21,
    kOnOff = 0xffff,
};

}  // namespace analog_test
