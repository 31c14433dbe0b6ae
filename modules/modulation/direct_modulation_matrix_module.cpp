/*
 * Reads two counts, builds one gain per input and output pair, and mixes the inputs through those
 * gains. ReadPortCounts checks the counts and their product; Declare passes over the same words
 * and sizes gains_ from the ports on the module record. Process relies on the row-by-row index
 * Declare laid out and does not check it, so the counts and gains_ must stay in agreement.
 */
#include "modules/modulation/direct_modulation_matrix_module.h"

#include <cstdio>
#include <istream>
#include <string>

#include "platform/os.h"

namespace qvn::modulation {

namespace {

// One count word; a missing word is 0. False (with the word's range on
// stderr) for a count the word does not take.
bool ReadCount(std::istream& in, const TakenRange& word, int& count) {
    // Read wide: into an int, 5000000000 would fail to extract and pass as a missing count instead
    // of being refused.
    long long value = 0;
    count = 0;
    if (!(in >> value)) {
        // A word that is not a number also ends here as 0; clearing the failure lets the next read
        // try again.
        in.clear();
        return true;
    }
    if (!check_taken("create_direct_modulation_matrix_module", word, static_cast<double>(value))) return false;
    count = static_cast<int>(value);
    return true;
}

}  // namespace

bool DirectModulationMatrixModule::ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) {
    if (!ReadCount(in, kInputsWord, n_inputs) || !ReadCount(in, kOutputsWord, n_outputs)) return false;
    // 256 × 256 gives 65536 and passes; 256 × 257 gives 65792 and is refused, though each count
    // alone is in range.
    const int64_t gains = int64_t{n_inputs} * n_outputs;
    if (gains > kMaxGains) {
        qvn::os::SayProblem(
            "ERROR DirectModulationMatrixModule::ReadPortCounts: %d inputs and %d outputs would make %lld gains; a "
            "matrix holds at most %lld (%s), so none is made\n",
            n_inputs, n_outputs, static_cast<long long>(gains), static_cast<long long>(kMaxGains), kMaxGainsReason);
        return false;
    }
    return true;
}

void DirectModulationMatrixModule::Declare(std::istream& in) {
    // The words were checked by the port step; the record's ports are the truth.
    for (int word = 0; word < 2; ++word) {
        int ignored = 0;
        if (!(in >> ignored)) {
            in.clear();  // a missing count leaves the instance name in place
            break;
        }
    }
    inputs_ = host_module_ ? host_module_->n_inputs : 0;
    outputs_ = host_module_ ? host_module_->n_outputs : 0;
    gains_.resize(static_cast<size_t>(inputs_) * static_cast<size_t>(outputs_));
    for (int s = 1; s <= inputs_; ++s)
        for (int d = 1; d <= outputs_; ++d) {
            const std::string name = "mod_" + std::to_string(s) + "_to_" + std::to_string(d);
            // With 3 outputs, mod_2_to_1 sits at (2 - 1) * 3 + 0 = 3, which is also its parameter
            // id.
            DirectParameter& g = gains_[static_cast<size_t>((s - 1) * outputs_ + (d - 1))];
            g.Init((s - 1) * outputs_ + (d - 1), -kUnboundedParameter, kUnboundedParameter, 0.0f, name.c_str());
        }
    // Registered after the array stops growing: the list keeps pointers.
    for (DirectParameter& g : gains_) RegisterParameter(&g, 0);
}

// Swapping with an empty vector gives the storage back, which clear() would not. The counts stay
// set, so Process must not run afterwards.
void DirectModulationMatrixModule::BeforeDestroy() { std::vector<DirectParameter>().swap(gains_); }

void DirectModulationMatrixModule::Process(uint32_t frames) {
    if (outputs_ <= 0) return;
    for (int d = 1; d <= outputs_; ++d) {
        float* out = GetOutput(d);
        if (!out) continue;
        // Zeroed first because the inputs are added on top, so an output buffer must not also
        // serve as an input buffer.
        for (uint32_t j = 0; j < frames; ++j) out[j] = 0.0f;
        for (int s = 1; s <= inputs_; ++s) {
            const float g = gains_[static_cast<size_t>((s - 1) * outputs_ + (d - 1))].value;
            const float* in = GetInput(s);
            if (g == 0.0f || !in) continue;
            for (uint32_t j = 0; j < frames; ++j) out[j] = in[j] * g + out[j];
        }
    }
}

t_module* create_direct_modulation_matrix_module(const char* construction) {
    return create_standard_module_ports_from_text<DirectModulationMatrixModule>(
        construction, DirectModulationMatrixModule::kTypeKey);
}

}  // namespace qvn::modulation
