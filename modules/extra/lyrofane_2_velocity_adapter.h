/*
 * Declares a module with one input and one output that adds no parameters or state and overrides
 * only Process, plus the function that creates it.
 */
#pragma once
// "lyrofane_2_velocity_adapter": maps a 0..1 control onto -1..1.
#include "modules/extra/extra_factory.h"

namespace qvn::extra {

class Lyrofane2VelocityAdapter : public StandardModule {
public:
    static constexpr const char* kTypeKey = "lyrofane_2_velocity_adapter";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Process(uint32_t frames) override;
};

}  // namespace qvn::extra

t_module* create_lyrofane_2_velocity_adapter(const char* construction);
