#pragma once
// The plug-in's side of a host interface: an exception from our code, the
// engine's or a host object's must end at the method the host called (it
// would otherwise unwind through the host, or end the process). Each such
// method runs its body through Guarded, which turns an exception into the
// method's failure answer and one line on stderr naming the method. The
// try block costs nothing while nothing throws, so the audio thread's
// methods use it too; only the exception's path prints.
// Header-only.
#include <cxxabi.h>

#include <cstdio>
#include <exception>

namespace qvn {

// Prints "ERROR <method>: <what>" for the exception being handled.
// Called only inside a catch handler.
inline void ReportInterfaceException(const char* method) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR %s: %s\n", method, e.what());
    } catch (...) {
        std::fprintf(stderr, "ERROR %s: an exception of unknown type\n", method);
    }
}

// body's answer, or failure when body throws. Answer is the method's own
// type, named where the failure is a constant of another (a VST 3 result
// code): Guarded<tresult>("Class::method", kInternalError, [&] { ... }).
template <class Answer, class Body>
Answer Guarded(const char* method, Answer failure, Body&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must go on unwinding
    } catch (...) {
        ReportInterfaceException(method);
        return failure;
    }
}

// The same for a method without an answer.
template <class Body>
void Guarded(const char* method, Body&& body) {
    try {
        body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        ReportInterfaceException(method);
    }
}

}  // namespace qvn
