#pragma once
// The metering and recording module types. Each factory takes the
// construction text "rate block [words] name" and returns a new record, or
// null (with a message on stderr) when the text is malformed.
#include "modular/module_type_row.h"
#include "modules/metering/level.h"
#include "modules/metering/level_rms.h"
#include "modules/metering/mini_vu_meter.h"
#include "modules/metering/mono_vu_meter.h"
#include "modules/metering/nks_recorder.h"
#include "modules/metering/object.h"
#include "modules/metering/stereo_vu_meter.h"
#include "modules/metering/waveform.h"

// Every type of the family (metering_registration.cpp).
ModuleTypeRows metering_module_types() noexcept;
