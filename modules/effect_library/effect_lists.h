#pragma once
// Two controllers that run a chain of effect modules themselves, instead of
// letting the synth run them one by one. A module handed to either is marked
// not processable, so only its controller runs it.
//
// multi_module_proxy: runs a list of modules (attach kind 24) in list order
//   between a send (outputs 3, 4, fed from inputs 1, 2) and a return
//   (inputs 3, 4, copied to outputs 1, 2).
// module_reorderer: runs five modules (attach kind 17, one at a time) in
//   series, in the order its "topology" parameter encodes, by rewiring their
//   first two inputs whenever the order changes. Inputs 1, 2 are the chain's
//   input, inputs 3 + 2k, 4 + 2k the return of the module at list position k,
//   outputs 1, 2 the chain's output.
#include <cstdint>
#include <vector>

#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

namespace qvn::effect_library {

class EffectController final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "multi_module_proxy";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 4;

    void Declare(std::istream&) override {}
    void Process(uint32_t frames) override;
    int Accepts(int kind) override { return kind == ATTACH_MULTI_POINTER; }
    bool Attach(int kind, AttachArguments& args) override;

    const std::vector<t_module*>& Modules() const noexcept { return modules_; }

private:
    std::vector<t_module*> modules_;  // not owned: the synth owns the modules
};

class MultiEffectController final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "module_reorderer";
    static constexpr int32_t kInputs = 12;
    static constexpr int32_t kOutputs = 4;
    static constexpr int kSlots = 5;
    static constexpr uint16_t kDefaultCode = 22737;  // digits 1 2 3 4 5: attach order

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;
    int Accepts(int kind) override { return kind == ATTACH_POINTER; }
    bool Attach(int kind, AttachArguments& args) override;
    int Notify(const char* text) override;

    uint16_t Code() const noexcept { return code_; }

    // The order a topology value encodes (list positions 0..4 in processing
    // order), or false when a digit is outside 1..5 or repeats.
    static bool Decode(uint32_t code, int (&order)[kSlots]) noexcept;

private:
    struct Entry {
        t_module* module;
        float** input1;  // the module's buffer-table slots, taken at "synth_created"
        float** input2;
    };
    bool Ready() const noexcept;
    void Rewire() noexcept;

    DirectParameter topology_;
    uint16_t code_ = kDefaultCode;
    float last_topology_ = -1.0f;
    int order_[kSlots] = {0, 1, 2, 3, 4};
    std::vector<Entry> entries_;
};

}  // namespace qvn::effect_library

t_module* create_multi_module_proxy(const char* construction);
t_module* create_module_reorderer(const char* construction);
