#pragma once
// The parameter modulation matrices that take MIDI sources: S sources, each a
// controller or the channel pressure chosen by a parameter, with D slots of
// a destination (an attached modulator) and an amount. The id layout, the
// registration order and the options (knobs, clamped contributions) come
// from the layout class `Ids`; the rest is shared by every matrix kind.
//
// Per block: the last matching event of each source (before the block's end)
// sets its value F = data / 127; each active source adds, for every slot,
// amount × (knob + F + master knob) × the modulator's scale to the slot's
// modulator (each contribution clamped to −1 … 1 where the layout clamps), and
// every modulator reached gets the sum. A change of a matrix parameter sends
// every modulator its value at once.
#include <array>
#include <cstdint>
#include <istream>
#include <string>

#include "modular/midi_event.h"
#include "modular/synth_queues.h"
#include "modules/modulation/modulation_matrix_base.h"
#include "parameters/direct_parameter.h"

namespace qvn::modulation {

// What a parameter change does.
enum class MatrixChange { kNothing, kSource, kRecompute };

template <int S, int D, class Ids>
class SourceMatrix : public ModulationMatrixBase {
public:
    static constexpr const char* kTypeKey = Ids::kTypeKey;
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 0;
    static constexpr int kSources = S;
    static constexpr int kSlots = D;
    static constexpr const char* kWords =
        "`destinations` (number, default 0): how many modulators the slots choose among (each slot's "
        "destination runs 0 .. destinations - 1)";

    void Declare(std::istream& in) override {
        float count = 0.0f;
        if (!(in >> count)) {
            count = 0.0f;
            in.clear();
        }
        const float highest = HighestDestination(count);
        for (int n = 1; n <= S; ++n) {
            const int i = n - 1;
            source_[i].Init(Ids::SourceId(n), 0.0f, 129.0f, 0.0f, Ids::SourceName(n).c_str());
            for (int m = 1; m <= D; ++m) {
                dest_[i][m - 1].Init(Ids::DestId(n, m), 0.0f, highest, 0.0f, Ids::DestName(n, m).c_str());
                amount_[i][m - 1].Init(Ids::AmountId(n, m), -1.0f, 1.0f, 0.0f, Ids::AmountName(n, m).c_str());
            }
            const std::string num = std::to_string(n);
            value_out_[i].Init(Ids::ValueOutId(n), 0.0f, 1.0f, 0.0f, ("midi_source_" + num + "_value_output").c_str());
            active_[i].Init(Ids::ActiveId(n), 0.0f, 1.0f, 1.0f, ("modulator" + num + "_active").c_str());
            if constexpr (Ids::kKnobs) {
                knob_[i].Init(Ids::KnobId(n), -1.0f, 1.0f, 0.0f, ("modulator" + num + "_knob").c_str());
                master_[i].Init(Ids::MasterId(n), -1.0f, 1.0f, 0.0f, ("modulator" + num + "_master_knob").c_str());
                combined_[i].Init(Ids::CombinedId(n), -kUnboundedParameter, kUnboundedParameter, 0.0f,
                                  ("combined_amount_" + num + "_output").c_str());
            }
            source_value_[i] = 0.0f;
        }
        Ids::Register(*this);
        SetInputEvents(1);
    }

    void ParameterChanged(int id, int /*cause*/) override {
        int n = 0;
        switch (Ids::Classify(id, n)) {
            case MatrixChange::kSource:
                source_value_[n - 1] = 0.0f;
                value_out_[n - 1].SetInternalValue(0.0f);
                SendAll();
                break;
            case MatrixChange::kRecompute:
                SendAll();
                break;
            case MatrixChange::kNothing:
                break;
        }
    }

    // The value of modulator k from the current parameters.
    float ComputeModulatorValue(int32_t k) const noexcept {
        float value = 0.0f;
        for (int i = 0; i < S; ++i) {
            if (active_[i].value == 0.0f) continue;
            const float e = Offset(i, source_value_[i]);
            for (int m = 0; m < D; ++m)
                if (static_cast<int32_t>(dest_[i][m].value) == k) value += Contribution(amount_[i][m].value * e) * Scale(k);
        }
        return value;
    }

    void Process(uint32_t frames) override {
        std::array<int32_t, S> selection{};
        bool any = false;
        for (int i = 0; i < S; ++i) {
            selection[i] = source_[i].GetOldSchoolIntValue();
            any = any || selection[i] != 0;
        }
        if (!any) {
            for (int i = 0; i < S; ++i) {
                if (value_out_[i].value != 0.0f) value_out_[i].SetInternalValue(0.0f);
                PostOutput(value_out_[i]);
            }
            return;
        }
        std::array<const MidiEvent*, S> last{};
        if (const MidiEventList* events = GetInputEvents(1)) {
            for (uint64_t e = 0; e < events->Count(); ++e) {
                const MidiEvent& ev = events->GetConst(e);
                if (ev.frame_offset >= frames) break;
                const int32_t number = MidiSourceNumber(ev.status, ev.data1);
                if (number == 0) continue;
                for (int i = 0; i < S; ++i)
                    if (selection[i] == number) last[i] = &ev;
            }
        }
        if constexpr (Ids::kNeedsDestination) {
            // Nothing to drive: the sources only follow their events.
            if (!AnyDestination()) {
                for (int i = 0; i < S; ++i)
                    if (last[i]) SetSource(i, MidiSourceValue(selection[i], last[i]->data1, last[i]->data2));
                return;
            }
        }
        if (Quiet(last)) {
            // No event, and every active source adds nothing: no modulator
            // would be reached (the pending sums are read only after a clear).
            for (int i = 0; i < S; ++i) PostOutput(value_out_[i]);
            return;
        }
        ClearPending();
        for (int i = 0; i < S; ++i) {
            const bool on = active_[i].value != 0.0f;
            if (last[i]) {
                const float f = MidiSourceValue(selection[i], last[i]->data1, last[i]->data2);
                if (on) AccumulateSource(i, Offset(i, f));
                SetSource(i, f);
            } else if (on) {
                const float e = Offset(i, source_value_[i]);
                if (e != 0.0f) AccumulateSource(i, e);
            }
            if constexpr (Ids::kKnobs) combined_[i].SetInternalValue(master_[i].value + source_value_[i]);
        }
        SendPending();
        for (int i = 0; i < S; ++i) {
            PostOutput(value_out_[i]);
            if constexpr (Ids::kKnobs) PostOutput(combined_[i]);
        }
    }

    float SourceValue(int n) const noexcept { return source_value_[n - 1]; }

    // Registration helpers for the layouts (source n, slot m, 1-based).
    DirectParameter& SourceParam(int n) noexcept { return source_[n - 1]; }
    DirectParameter& DestParam(int n, int m) noexcept { return dest_[n - 1][m - 1]; }
    DirectParameter& AmountParam(int n, int m) noexcept { return amount_[n - 1][m - 1]; }
    DirectParameter& ActiveParam(int n) noexcept { return active_[n - 1]; }
    DirectParameter& KnobParam(int n) noexcept { return knob_[n - 1]; }
    DirectParameter& MasterParam(int n) noexcept { return master_[n - 1]; }
    DirectParameter& ValueOutParam(int n) noexcept { return value_out_[n - 1]; }
    DirectParameter& CombinedParam(int n) noexcept { return combined_[n - 1]; }

    static constexpr int32_t kOutputFlags = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;

private:
    // What PostParameter posts for an output parameter (its id and value),
    // without asking for them through the parameter's virtual functions.
    void PostOutput(const DirectParameter& p) noexcept {
        if (host_module_ && host_module_->gui_writer) host_module_->gui_writer->PostFloat(host_module_, p.id, p.value);
    }

    float Offset(int i, float source) const noexcept {
        if constexpr (Ids::kKnobs) return knob_[i].value + source + master_[i].value;
        return source;
    }
    static float Contribution(float x) noexcept {
        if constexpr (Ids::kClamp) return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
        return x;
    }
    void AccumulateSource(int i, float e) noexcept {
        for (int m = 0; m < D; ++m) {
            const int32_t d = Destination(dest_[i][m].value);
            if (d != 0) Accumulate(d, Contribution(amount_[i][m].value * e));
        }
    }
    void SetSource(int i, float f) noexcept {
        source_value_[i] = f;
        value_out_[i].SetInternalValue(f);
    }
    // A block whose sources saw no event and whose active sources offset
    // nothing (the usual block of a layout without knobs, before a
    // controller moved): the full pass would send and set nothing.
    bool Quiet(const std::array<const MidiEvent*, S>& last) const noexcept {
        if constexpr (Ids::kKnobs) return false;  // the combined outputs are written every block
        for (int i = 0; i < S; ++i) {
            if (last[i]) return false;
            if (active_[i].value != 0.0f && Offset(i, source_value_[i]) != 0.0f) return false;
        }
        return true;
    }
    bool AnyDestination() const noexcept {
        for (int i = 0; i < S; ++i)
            for (int m = 0; m < D; ++m)
                if (static_cast<int32_t>(dest_[i][m].value) != 0) return true;
        return false;
    }
    void SendAll() const noexcept {
        for (size_t k = 1; k <= modulators_.size(); ++k)
            modulators_[k - 1]->SetValue(ComputeModulatorValue(static_cast<int32_t>(k)));
    }

    DirectParameter source_[S];
    DirectParameter dest_[S][D];
    DirectParameter amount_[S][D];
    DirectParameter active_[S];
    DirectParameter knob_[S];
    DirectParameter master_[S];
    DirectParameter value_out_[S];
    DirectParameter combined_[S];
    float source_value_[S] = {};
};

}  // namespace qvn::modulation
