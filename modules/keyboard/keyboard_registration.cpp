/*
 * Joins the keyboard, keyboard I/O and MIDI-to-CV type rows at compile time into one table that
 * keyboard_module_types() returns.
 */
#include "modular/module_type_row.h"
#include "modules/keyboard/keyboard_factories.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_cv_factories.h"

namespace {

constexpr auto kRows = JoinRows(qvn::keyboard::kKeyboardModuleTypes, qvn::keyboard::kKeyboardIoModuleTypes, qvn::keyboard::kMidiCvModuleTypes);

}  // namespace

ModuleTypeRows keyboard_module_types() noexcept { return kRows; }
