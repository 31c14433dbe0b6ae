#pragma once
// What the parameter modulation matrices share: the attached modulators (in
// attach order; destination k is modulator k - 1), their scales and the
// per-block pending sums, and the attach kinds 20 to 23.
#include <cstdint>
#include <memory>
#include <vector>

#include "modular/standard_module.h"
#include "modules/modulation/modulators.h"

namespace qvn::modulation {

class ModulationMatrixBase : public StandardModule {
public:
    // Kinds 20 to 22; kind 23 is taken by Attach without being reported here,
    // as the graph library attaches without asking.
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;
    // Source values, outputs and modulators stay as they are.
    void Reset() override {}

    size_t ModulatorCount() const noexcept { return modulators_.size(); }
    Modulators* GetModulator(size_t k) const noexcept {
        return k >= 1 && k <= modulators_.size() ? modulators_[k - 1].get() : nullptr;
    }

protected:
    // The destination a slot's parameter selects, or 0 when it selects none
    // or a modulator that was never attached (the range comes from the
    // construction words, the modulators from the script).
    int32_t Destination(float value) const noexcept {
        const int32_t d = static_cast<int32_t>(value);
        return d >= 1 && static_cast<size_t>(d) <= modulators_.size() ? d : 0;
    }
    // The destination range 0 … count − 1; a count below 1 leaves only 0.
    static float HighestDestination(float count) noexcept { return count >= 1.0f ? count - 1.0f : 0.0f; }

    void ClearPending() noexcept {
        for (Pending& p : pending_) p = Pending{};
    }
    void Accumulate(int32_t d, float contribution) noexcept {
        Pending& p = pending_[static_cast<size_t>(d - 1)];
        p.touched = true;
        p.value += contribution * scales_[static_cast<size_t>(d - 1)];
    }
    void SendPending() const noexcept {
        for (size_t k = 0; k < pending_.size(); ++k)
            if (pending_[k].touched) modulators_[k]->SetValue(pending_[k].value);
    }
    float Scale(int32_t d) const noexcept { return scales_[static_cast<size_t>(d - 1)]; }

    struct Pending {
        bool touched = false;
        float value = 0.0f;
    };
    std::vector<std::shared_ptr<Modulators>> modulators_;
    std::vector<Pending> pending_;
    std::vector<float> scales_;
};

// The source number of a MIDI event: controller c is c + 2, channel pressure
// 1, anything else 0 (never a source). The channel is not looked at.
inline int32_t MidiSourceNumber(uint8_t status, uint8_t data1) noexcept {
    switch (status & 0xF0) {
        case 0xB0: return data1 + 2;
        case 0xD0: return 1;
        default: return 0;
    }
}

// The value 0 … 1 an event gives source selection `selection`.
inline float MidiSourceValue(int32_t selection, uint8_t data1, uint8_t data2) noexcept {
    constexpr float kStep = 0.007874016f;  // 1/127
    return static_cast<float>(selection >= 2 ? data2 : data1) * kStep;
}

}  // namespace qvn::modulation
