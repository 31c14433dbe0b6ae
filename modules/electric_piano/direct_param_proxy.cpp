/*
 * Forwards a computed value to one parameter of a target module. Attach sets the target and Detach
 * clears it; Process and IdleProcess both poll the control input and record in processing_ whether
 * the proxy is running. Every send goes through ParameterChanged, which does nothing without a
 * target.
 */
#include "modules/electric_piano/direct_param_proxy.h"

#include <cstring>

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void DirectParamProxy::Declare(std::istream&) {
    param_value_.Init(1, -kUnboundedParameter, kUnboundedParameter, 0.0f, "ParamValue");
    input_factor_.Init(2, -kUnboundedParameter, kUnboundedParameter, 1.0f, "InputFactor");
    RegisterParameter(&param_value_, 0);
    RegisterParameter(&input_factor_, 0);
    target_ = nullptr;
    target_param_ = 0;
    EnableIdleProcessing(true);
    processing_ = false;
}

void DirectParamProxy::BeforeDestroy() { target_ = nullptr; }

int DirectParamProxy::Accepts(int kind) { return kind == ATTACH_MODULE_PROXY_DECLARATION ? 1 : 0; }

// Voice copies are walked from index 1 until module_voice returns null; a copy that is not a
// DirectParamProxy is passed over.
void DirectParamProxy::Detach() noexcept {
    target_ = nullptr;
    target_param_ = 0;
    for (uint32_t i = 1;; ++i) {
        t_module* copy = module_voice(host_module_, i);
        if (!copy) break;
        if (StandardModule* object = standard_module_of(copy)) {
            if (auto* proxy = dynamic_cast<DirectParamProxy*>(object)) {
                proxy->target_ = nullptr;
                proxy->target_param_ = 0;
            }
        }
    }
}

bool DirectParamProxy::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_MODULE_PROXY_DECLARATION) return false;
    t_module* target = args.Next<t_module>();
    const int32_t id = static_cast<int32_t>(args.NextInteger());
    if (!target) {
        Detach();
        return true;
    }
    // A refusal returns before anything is assigned, so an earlier target stays attached.
    if (target == host_module_ || !module_find_parameter_by_id(target, id)) return false;
    target_ = target;
    target_param_ = id;
    // Sends the current value at once, so the target does not wait for the next change.
    ParameterChanged(1, PARAM_CHANGED_LOADED);
    // Pairs copy i with the target's copy i and stops at the shorter of the two voice lists.
    for (uint32_t i = 1;; ++i) {
        t_module* copy = module_voice(host_module_, i);
        t_module* target_copy = module_voice(target, i);
        if (!copy || !target_copy) break;
        if (copy->attach)
            copy->attach(copy, ATTACH_MODULE_PROXY_DECLARATION, reinterpret_cast<intptr_t>(target_copy),
                         static_cast<intptr_t>(id));
    }
    return true;
}

void DirectParamProxy::ParameterChanged(int, int cause) {
    if (!target_ || sending_) return;
    sending_ = true;
    param_message message{};
    message.kind = PARAM_INTERNAL;
    message.param_id = target_param_;
    message.module_id = target_->module_id;
    // With ParamValue 2, modulation 0.5, a last control of 3 and InputFactor 0.5, the target gets
    // 2.5 + 1.5 = 4.
    message.value.as_float = (param_value_.value + param_value_.AutoModulator().ramp.current) +
                             last_control_ * input_factor_.value;
    message.owns = 0;
    if (target_->set_parameter) target_->set_parameter(target_, &message);
    // The target is tested again because the call before it could have led to a detach. Outside
    // running blocks the change is reported as loaded, whatever cause came in.
    if (target_ && target_->parameter_changed)
        target_->parameter_changed(target_, target_param_, processing_ ? cause : PARAM_CHANGED_LOADED);
    sending_ = false;
}

void DirectParamProxy::Poll(int cause) noexcept {
    if (!target_ || !IsInputConnected(1)) return;
    const float* in = GetInput(1);
    if (!in) return;
    const float x = in[0];
    // last_control_ starts at 0, so a first control value of 0 sends nothing. The new value is
    // stored before the send because ParameterChanged reads it from there.
    if (x != last_control_) {
        last_control_ = x;
        ParameterChanged(1, cause);
    }
}

int DirectParamProxy::Notify(const char* text) {
    if (!text || std::strcmp(text, "synth_created") != 0 || !host_module_) return 0;
    if (host_module_->time_saver || IsInputConnected(1)) return 0;
    // Connections are only made while a graph is built, so the input stays
    // free and Process would do nothing but mark the proxy as running.
    processing_ = true;
    // processing_ was set by hand just above because Process will no longer do so, and later
    // changes must still carry their own cause.
    module_set_processable(host_module_, false);
    return 1;
}

void DirectParamProxy::Process(uint32_t) {
    processing_ = true;
    Poll(PARAM_CHANGED_MESSAGE);
}

void DirectParamProxy::IdleProcess(uint32_t) {
    processing_ = false;
    Poll(PARAM_CHANGED_LOADED);
}

}  // namespace qvn::electric_piano

t_module* create_direct_param_proxy(const char* construction) {
    return create_standard_module<qvn::electric_piano::DirectParamProxy>(construction);
}
