#pragma once
// "DirectModulationMatrixModule": a signal mixing matrix. Construction words
// S D give S inputs and D outputs; gain mod_<s>_to_<d> weights input s into
// output d, each output the sum over the inputs, recomputed every block (a
// gain of 0 skips its input). Negative counts read as 0.
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

namespace qvn::modulation {

class DirectModulationMatrixModule final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "DirectModulationMatrixModule";
    static constexpr const char* kWords =
        "`inputs` (whole number, default 0, 0 .. 4096); `outputs` (whole number, default 0, 0 .. 4096): a gain "
        "`mod_<input>_to_<output>` for each pair";

    void ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) override;
    void Declare(std::istream& in) override;
    void BeforeDestroy() override;
    void Process(uint32_t frames) override;

    int Inputs() const noexcept { return inputs_; }
    int Outputs() const noexcept { return outputs_; }

private:
    int inputs_ = 0;
    int outputs_ = 0;
    std::vector<DirectParameter> gains_;  // (s − 1) × D + (d − 1)
};

t_module* create_direct_modulation_matrix_module(const char* construction);

}  // namespace qvn::modulation
