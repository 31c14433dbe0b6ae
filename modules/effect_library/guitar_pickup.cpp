/*
 * Feeds two string-wave inputs to a GuitarPickup kernel, or copies the third input to the output
 * while switched off. Process gathers the current parameter values into a Settings object for each
 * block, and ParameterChanged only marks the kernel as changed. The semitone offset is the
 * exception: it is not part of Settings and is pushed into the kernel directly, at creation and on
 * each change.
 */
#include "modules/effect_library/guitar_pickup.h"

#include <algorithm>
#include <initializer_list>

#include "modular/record_protocol.h"
#include "modules/effect_library/dsp/guitar_pickup.h"
#include "modules/effect_library/library_record.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;

// The second pickup's frequency, Q and position ids are those of the first plus 16, for example 17
// and 33.
enum : int32_t { kOnOff = 65535, kType = 1, kSwitch = 40, kFrequency1 = 17, kQ1 = 18, kPosition1 = 16, kVolume1 = 19,
                 kFrequency2 = 33, kQ2 = 34, kPosition2 = 32, kTrim2 = 35, kSemitoneOffset = 50 };

struct State {
    GuitarPickup kernel;
    EnumParameter on_off, type, selector;
    Exponential frequency1, frequency2;
    Square q1, q2, volume1;
    Linear position1, position2, trim2;
    DirectParameter semitone_offset;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const float* a = module_input_buffer(m, 1);
    const float* b = module_input_buffer(m, 2);
    const float* bypass = module_input_buffer(m, 3);
    float* out = module_output_buffer(m, 1);
    // The bypass input is required even while the module is on; if any buffer is absent the output
    // is left untouched.
    if (!a || !b || !bypass || !out || frames <= 0) return;
    State& s = S(m);
    if (s.on_off.OldSchoolIntValue() == 0) {
        std::copy(bypass, bypass + frames, out);
        return;
    }
    // The values are matched to the fields of Settings by position. Most are floats, so swapping
    // two of them would compile and quietly change the sound; keep this list in step with the
    // struct.
    const GuitarPickup::Settings settings{s.type.Index() == 1,          s.selector.Index(),
                                          s.frequency1.InternalValue(), s.q1.InternalValue(),
                                          s.position1.InternalValue(),  s.frequency2.InternalValue(),
                                          s.q2.InternalValue(),         s.position2.InternalValue(),
                                          s.trim2.InternalValue()};
    s.kernel.Process(a, b, out, frames, settings);
}

void ParameterChanged(t_module* m, int32_t id, int32_t cause) {
    State& s = S(m);
    // Runs for every parameter, whichever it is; the flag tells the kernel whether the change came
    // from a load. The new values themselves reach it through Settings in the next block that is
    // processed while on.
    s.kernel.MarkChanged(cause == PARAM_CHANGED_LOADED);
    if (id == kSemitoneOffset) s.kernel.SetSemitoneOffset(s.semitone_offset.value);
}

void Reset(t_module* m) { S(m).kernel.Reset(); }

}  // namespace

const GuitarPickup& GuitarPickupOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_guitar_pickup(const char* construction) {
    ConstructionText text;
    if (!read_construction_text("create_guitar_pickup", construction, 1, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>(
        {.factory = GuitarPickupType::kTypeKey,
         .type_key = GuitarPickupType::kTypeKey,
         .inputs = GuitarPickupType::kInputs,
         .outputs = GuitarPickupType::kOutputs,
         .name = text.name,
         .callbacks = {.process = Process, .reset = Reset, .parameter_changed = ParameterChanged}});
    if (!m) return nullptr;
    State& s = S(m);
    s.kernel.Init(text.sample_rate);
    // The same construction argument also becomes the initial value of the semitone_offset
    // parameter below, so kernel and parameter start out equal without a ParameterChanged call.
    s.kernel.SetSemitoneOffset(text.arguments[0]);
    s.on_off.Init(kOnOff, 1, "on_off", "Off", "On", nullptr);
    // Label order matters: Process treats index 1, "Humbucker", as true, and passes the switch
    // position on as a bare index, 0 for "Neck" to 2 for "Bridge".
    s.type.Init(kType, 0, "type", "Single Coil", "Humbucker", nullptr);
    s.selector.Init(kSwitch, 0, "switch", "Neck", "Both", "Bridge", nullptr);
    s.frequency1.Init(kFrequency1, 2000.0f, 8000.0f, 5000.0f, "frequency1", 1);
    s.q1.Init(kQ1, 0.5f, 2.0f, 0.9f, "Q1", 1);
    s.position1.Init(kPosition1, 0.03f, 0.27f, 0.063f, "position1", 1);
    s.volume1.Init(kVolume1, 0.0f, 1.0f, 1.0f, "volume1", 1);
    s.frequency2.Init(kFrequency2, 2000.0f, 8000.0f, 5000.0f, "frequency2", 1);
    s.q2.Init(kQ2, 0.5f, 2.0f, 0.9f, "Q2", 1);
    s.position2.Init(kPosition2, 0.03f, 0.27f, 0.23f, "position2", 1);
    s.trim2.Init(kTrim2, -10.0f, 10.0f, 0.0f, "trim2", 1);
    s.semitone_offset.Init(kSemitoneOffset, -kUnboundedParameter, kUnboundedParameter, text.arguments[0],
                           "semitone_offset");
    Parameter* order[] = {&s.on_off,     &s.type, &s.selector,   &s.frequency1, &s.q1,    &s.position1,
                          &s.volume1,    &s.frequency2, &s.q2,   &s.position2,  &s.trim2};
    for (Parameter* p : order) module_register_parameter(m, p, 0);
    // Registered apart from the rest because of its flag: the offset comes from the construction
    // text, and a state load is not meant to replace it.
    module_register_parameter(m, &s.semitone_offset, PARAM_NO_LOAD);
    return m;
}
