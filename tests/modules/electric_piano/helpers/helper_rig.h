#pragma once
// Shared set-up of the helper-module tests: the extra family's rig (a source
// record feeding every input, a sink taking every output) plus construction
// and state-loading shortcuts.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "modules/electric_piano/mallet_helpers.h"
#include "parameters/parameter.h"
#include "tests/support/module_rig.h"

namespace electric_piano_test {

using xj3test::Rig;

inline std::string Text(int rate, const char* words = "") {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d 1024 %s m", rate, words);
    return buf;
}

// A parameter change as a state load does it (cause 1: no glide).
inline void Load(t_module* m, int id, float value) {
    t_param_link* link = module_find_parameter_by_id(m, id);
    ASSERT_NE(link, nullptr) << id;
    link->param->SetInternalValue(value);
    m->parameter_changed(m, id, PARAM_CHANGED_LOADED);
}

}  // namespace electric_piano_test
