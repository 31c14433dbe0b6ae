#pragma once
// "string_machine": one struck, plucked or bowed string, the record around
// StringMachineLoop (dsp/string_machine_loop.h). Inputs: 1 gate, 2 velocity
// (the force for the force exciter), 3 pitch and 4 key pitch in octaves from
// 261.62 Hz. Output 1 is the string; outputs 2 and 3 are never written.
//
// Messages, the state text and the interface number the exciters 0 bow,
// 1 hammer, 2 pressed hammer, 3 plectrum, 4 force input; the state key of
// the exciter keeps its historic spelling "exxcitator_type", and the older
// key "excitator_type" (another numbering) is still read. Messages 13 to 15
// reach the three main parameters of the current exciter.
#include <cstdint>

struct t_module;

namespace qvn::strings {
class StringMachineLoop;

struct StringMachineType {
    static constexpr const char* kTypeKey = "string_machine";
    static constexpr int32_t kInputs = 4, kOutputs = 3;
};

const StringMachineLoop& StringMachineLoopOf(t_module* m) noexcept;
// The exciter in the loop's own numbering (StringMachineExciter).
int32_t StringMachineExciterOf(t_module* m) noexcept;

}  // namespace qvn::strings

t_module* create_string_machine(const char* construction);
