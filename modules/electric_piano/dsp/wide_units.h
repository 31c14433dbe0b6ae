#pragma once
// Whether the voices' sample loops may take their builds for wider vector
// units (AVX2 with fused multiply-add). The processor is asked once, when the
// library loads, so the audio thread never meets a first-call guard; tests
// can turn the wide builds off to check the baseline ones.
namespace qvn::electric_piano {

bool UseWideUnits() noexcept;
void AllowWideUnits(bool allow) noexcept;

}  // namespace qvn::electric_piano
