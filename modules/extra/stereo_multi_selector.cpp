#include "modules/extra/stereo_multi_selector.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>

#include "platform/os.h"

namespace qvn::extra {

bool StereoMultiSelector::ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) {
    long long pairs = 0;
    if (!read_taken_count(in, "create_stereo_multi_selector", kPairs, pairs)) return false;
    n_outputs = 2;
    n_inputs = static_cast<int>(2 * pairs);
    // A developer's trace of every selector built; never on a host's stdout.
    if (qvn::os::DebugOutputWanted()) std::fprintf(stderr, "DSKKkk %d %d\n", n_inputs, n_outputs);
    return true;
}

void StereoMultiSelector::Declare(std::istream& in) {
    long long pairs = 0;
    in >> pairs;  // read again while the construction text is read from its start
    choice_.Init(1, -kUnboundedParameter, kUnboundedParameter, 0.0f, "choice");
    RegisterParameter(&choice_, 0);
}

void StereoMultiSelector::Process(uint32_t frames) {
    float* left = GetOutput(1);
    float* right = GetOutput(2);
    if (!left || !right) return;
    const int pairs = host_module_ ? host_module_->n_inputs / 2 : 0;
    // Truncated toward zero; a value that selects no existing pair gives silence.
    const float c = std::trunc(choice_.value);
    const float* in_left = nullptr;
    const float* in_right = nullptr;
    if (c >= 0.0f && c < static_cast<float>(pairs)) {
        const int pair = static_cast<int>(c);
        in_left = GetInput(2 * pair + 1);
        in_right = GetInput(2 * pair + 2);
    }
    if (!in_left || !in_right) {
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
        return;
    }
    std::memmove(left, in_left, sizeof(float) * frames);
    std::memmove(right, in_right, sizeof(float) * frames);
}

}  // namespace qvn::extra

t_module* create_stereo_multi_selector(const char* construction) {
    return create_standard_module_ports_from_text<qvn::extra::StereoMultiSelector>(
        construction, qvn::extra::StereoMultiSelector::kTypeKey);
}
