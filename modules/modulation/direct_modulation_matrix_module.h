#pragma once
// "DirectModulationMatrixModule": a signal mixing matrix. Construction words
// S D give S inputs and D outputs; gain mod_<s>_to_<d> weights input s into
// output d, each output the sum over the inputs, recomputed every block (a
// gain of 0 skips its input). A count outside 0 .. kMaxPortCount, or more
// gains than kMaxGains, makes no module; a missing count is 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "modular/standard_module.h"
#include "modular/taken_range.h"
#include "parameters/direct_parameter.h"

namespace qvn::modulation {

// Three string literals as one, at compile time.
template <size_t A, size_t B, size_t C>
constexpr std::array<char, A + B + C - 2> JoinText(const char (&a)[A], const char (&b)[B], const char (&c)[C]) {
    std::array<char, A + B + C - 2> out{};
    size_t n = 0;
    for (size_t i = 0; i + 1 < A; ++i) out[n++] = a[i];
    for (size_t i = 0; i + 1 < B; ++i) out[n++] = b[i];
    for (size_t i = 0; i < C; ++i) out[n++] = c[i];
    return out;
}

class DirectModulationMatrixModule final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "DirectModulationMatrixModule";
    // The most gains one matrix holds (256 × 256, or 16 × 4096), and why: the
    // refusal and the reference page say it in the same words.
    static constexpr int64_t kMaxGains = 65536;
    static constexpr char kMaxGainsReason[] =
        "each gain takes about 180 bytes, a line of every saved state and, while it is not 0, a multiply-add per "
        "frame: 65536 gains already take 12 MB and 1 MB of each saved state, and with all of them set a block "
        "costs one core more time than it plays";
    static constexpr auto kWordsText = JoinText(
        "`inputs` (whole number, default 0, 0 .. 4096); `outputs` (whole number, default 0, 0 .. 4096): a gain "
        "`mod_<input>_to_<output>` for each pair, `inputs` × `outputs` at most 65536 (",
        kMaxGainsReason, "): more are refused with an error and make no module");
    static constexpr const char* kWords = kWordsText.data();
    // Each count, as kWords gives it: the matrix is defined for none or more,
    // and no module has more ports than kMaxPortCount.
    static constexpr TakenRange kInputsWord{.what = "number of inputs", .min = 0, .max = kMaxPortCount};
    static constexpr TakenRange kOutputsWord{.what = "number of outputs", .min = 0, .max = kMaxPortCount};

    bool ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) override;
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
