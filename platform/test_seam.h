#pragma once
// XJ3_TEST_SEAM("name"): a point between two steps of one thread whose
// order another thread relies on. A test stops the thread there and runs the
// other thread's work in between, so that the interleaving the order guards
// against comes in every run, not by chance.
//
// It compiles to nothing unless XJ3_TEST_SEAMS is defined, and only test
// builds define it (tests/wrappers/CMakeLists.txt): the test program's own
// copies of sources (test_wrappers), the test copy of the VST 3 module
// (xj3_vst3_seams) and the tests' recording engine (xj3_recording_engine).
// The libraries a product is built from never see it, in any build type, so
// the shipped code and its renders are the same with or without the seams.
#if defined(XJ3_TEST_SEAMS)
namespace xj3seam {
// Defined by the test program (tests/support/test_seams.h); a module that a
// program without it loads finds none and passes its seams.
__attribute__((weak, visibility("default"))) void Reached(const char* name);
}  // namespace xj3seam
#define XJ3_TEST_SEAM(name) (::xj3seam::Reached ? ::xj3seam::Reached(name) : (void)0)
#else
#define XJ3_TEST_SEAM(name) ((void)0)
#endif
