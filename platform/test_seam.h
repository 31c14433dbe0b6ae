#pragma once
// XJ3_TEST_SEAM("name"): a point between two steps of one thread whose
// order another thread relies on. A test stops the thread there and runs the
// other thread's work in between, so that the interleaving the order guards
// against comes in every run, not by chance.
//
// xj3seam::ClockNow: the clock a test drives for the rules of time the VST 3
// wrapper keeps with its host (wrappers/vst3/wrapper_clock.h), so that a
// verdict on them does not hang on how fast the machine runs.
//
// Both compile to nothing unless XJ3_TEST_SEAMS is defined, and only test
// builds define it (tests/wrappers/CMakeLists.txt): the test program's own
// copies of sources (test_wrappers), the test copy of the VST 3 module
// (xj3_vst3_seams) and the tests' recording engine (xj3_recording_engine).
// The libraries a product is built from never see it, in any build type, so
// the shipped code and its renders are the same with or without the seams,
// and a shipped module has no way to have its clock replaced.
#if defined(XJ3_TEST_SEAMS)
#include <chrono>

namespace xj3seam {
// Defined by the test program (tests/support/test_seams.h); a module that a
// program without them loads finds none, passes its seams and reads
// steady_clock.
__attribute__((weak, visibility("default"))) void Reached(const char* name);
__attribute__((weak, visibility("default"))) std::chrono::steady_clock::time_point ClockNow();
}  // namespace xj3seam
#define XJ3_TEST_SEAM(name) (::xj3seam::Reached ? ::xj3seam::Reached(name) : (void)0)
#else
#define XJ3_TEST_SEAM(name) ((void)0)
#endif
