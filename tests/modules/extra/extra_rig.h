#pragma once
// The extra modules' tests run each module in the shared module rig.
#include "tests/support/module_rig.h"

namespace extra_test {
using xj3test::RecordingWriter;
using xj3test::Rig;
}  // namespace extra_test
