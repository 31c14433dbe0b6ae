#pragma once
// A module's state body as its save_state writes it, and a body handed to
// its load_state the way a state text ends it (a closing brace on its own line).
#include <sstream>
#include <string>

#include "modular/module.h"

namespace xj3test {

inline std::string SaveBody(t_module* m) {
    std::ostringstream out;
    m->save_state(m, out, "  ");
    return out.str();
}

inline void LoadBody(t_module* m, const std::string& body) {
    std::istringstream in(body + "\n}\n");
    m->load_state(m, in);
}

}  // namespace xj3test
