#include "modules/electric_piano/dsp/wide_units.h"

namespace qvn::electric_piano {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
const bool kHasWideUnits = [] {
    __builtin_cpu_init();  // this may run before the runtime's own constructors
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#else
const bool kHasWideUnits = false;
#endif

bool allowed = true;

}  // namespace

bool UseWideUnits() noexcept { return allowed && kHasWideUnits; }
void AllowWideUnits(bool allow) noexcept { allowed = allow; }

}  // namespace qvn::electric_piano
