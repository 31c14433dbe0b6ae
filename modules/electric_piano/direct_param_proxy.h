#pragma once
// "direct_param_proxy": drives one parameter of another module with
// ("ParamValue" + its modulation) + control input x "InputFactor". The
// control input is sampled at the first frame of each block; a change, or a
// change of the proxy's own parameters, re-sends the value.
//
// Attach kind 16 takes (target record, parameter id) and pairs the proxy's
// voice copies with the target's. A null target detaches (copies included);
// a target that is the proxy itself, or one without that parameter, is
// refused; a send that would come back to a proxy already sending is dropped,
// so proxies wired in a ring cannot recurse.
//
// A proxy outside a time saver whose control input stays unconnected has
// nothing to poll: once the graph is built it leaves the synth's chunk loop
// and only forwards its parameters (as a running proxy does).
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::electric_piano {

class DirectParamProxy : public StandardModule {
public:
    static constexpr const char* kTypeKey = "direct_param_proxy";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 0;

    void Declare(std::istream& in) override;
    void BeforeDestroy() override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;
    int Notify(const char* text) override;

    // Forgets the target of this proxy and of its voice copies.
    void Detach() noexcept;
    t_module* Target() const noexcept { return target_; }
    int32_t TargetParameter() const noexcept { return target_param_; }

private:
    void Poll(int cause) noexcept;

    t_module* target_ = nullptr;
    int32_t target_param_ = 0;
    float last_control_ = 0.0f;
    bool processing_ = false;
    bool sending_ = false;
    ModulatableParameter<DirectParameter> param_value_;
    DirectParameter input_factor_;
};

}  // namespace qvn::electric_piano
