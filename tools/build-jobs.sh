# Sourced by the scripts that build: build_jobs, the jobs option they give
# `cmake --build`. None where CMAKE_BUILD_PARALLEL_LEVEL is set (CMake reads
# it itself, and a -j given here would override it: a machine shared with
# other work says how many), every core otherwise.
build_jobs=()
[ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] || build_jobs=(-j "$(nproc)")
