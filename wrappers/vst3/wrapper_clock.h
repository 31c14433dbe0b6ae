#pragma once
// qvn::WrapperClock: the one clock of the VST 3 wrapper's rules of time with
// its host: how long a learned controller's parameter rests before its
// gesture ends (kGestureRest), how long a run loop may give no turn before
// the wrapper takes it for one that gives none (kNoTurnFor), and the spacing
// of the project's change notices, shared by the host's turns and the
// notice's own thread (ProjectChangeNotice). Everything that judges those
// rules reads it, and nothing else does.
//
// It is steady_clock. A test build (XJ3_TEST_SEAMS, platform/test_seam.h)
// reads the test program's clock instead where the program has one
// (tests/support/test_seams.h): real time unless a test holds it, and then
// it moves only as the test says, so that the rest and the turns the rules
// count come as the test says and not as fast as the machine runs. It never
// goes back. A shipped module has no such hook.
#include <chrono>

#include "platform/test_seam.h"

namespace qvn {

struct WrapperClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<WrapperClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
#if defined(XJ3_TEST_SEAMS)
        if (::xj3seam::ClockNow) return time_point(::xj3seam::ClockNow().time_since_epoch());
#endif
        return time_point(std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace qvn
