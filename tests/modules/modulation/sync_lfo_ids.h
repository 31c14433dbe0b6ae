#pragma once
// The message ids of "sync_lfo" as the interface sends them: the clocked
// LFO's seven settings from id 1, then the reset message.
namespace modulation_test {

enum SyncLfoId : int { kSource = 1, kCoarse = 2, kFine = 3, kSteps = 4, kWave = 5, kPolarity = 6, kWidth = 7, kResetMsg = 9 };

}  // namespace modulation_test
