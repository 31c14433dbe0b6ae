#pragma once
// The message ids of "mallet_noise_source" as the interface sends them.
namespace electric_piano_test {

enum MalletNoiseId : int {
    kOnOff = 1, kVolume, kVolumePitchMod, kVolumeVelMod, kVolumeLfoMod, kDensity, kDensityEnvMod, kDensityPitchMod,
    kDensityVelMod, kDensityLfoMod, kFilterType, kFilterCutoff, kFilterQ, kFilterWidth, kFilterEnvMod,
    kFilterPitchMod, kFilterVelMod, kFilterLfoMod, kMixVolume, kEnvType, kDelay, kAttack, kHold, kDecay, kSustain,
    kRelease, kDirac, kFilterBankAmp1
};
static_assert(kDensity == 6 && kFilterType == 11 && kMixVolume == 19 && kDirac == 27);

}  // namespace electric_piano_test
