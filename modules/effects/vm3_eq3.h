#pragma once
// "vm3_eq3": a mono tone control of two first-order shelves, "high" (id 3,
// the gain at the Nyquist frequency is 2^high, shelf at 1000 Hz) and "low"
// (id 1, the gain at DC is 2^low, shelf at 100 Hz). Both are plain unbounded
// values; a message glides over 4000 frames, a loaded value jumps.
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "modules/effects/dsp/two_shelf_eq.h"
#include "parameters/direct_parameter.h"

struct t_module;

namespace qvn::effects {

class VM3Equalizer3 final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "vm3_eq3";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kLowId = 1;
    static constexpr int kHighId = 3;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    const qvn::effects::TwoShelfEq& Kernel() const noexcept { return eq_; }

private:
    DirectParameter high_, low_;
    qvn::effects::TwoShelfEq eq_;
};

}  // namespace qvn::effects

t_module* create_vm3_eq3(const char* construction);
