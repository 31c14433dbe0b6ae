#include "modular/trace.h"

void trace_diagnostic(const char* /*source*/, int /*line*/, const char* /*format*/, ...) noexcept {}
