/*
 * Records both inputs into two rings and either passes them on or plays a window of the rings in a
 * loop. Each call first settles source changes and arming, then places the window [o, t) relative
 * to anchor_, then runs the frames, where a trigger can start the repetition midway. The caller
 * has to clear arm once capture_started is reported, because a call with arm set ends the
 * repetition in progress.
 */
#include "modules/effect_library/dsp/repeater.h"

namespace qvn::effect_library {

Repeater::Outcome Repeater::Process(const float* in1, const float* in2, float* out1, float* out2, int32_t n,
                                    const Settings& s) noexcept {
    // Compared only at the end: a repetition that is ended and captured anew within one call
    // reports no change.
    const bool was_repeating = repeating_;
    if (s.source != last_source_) {
        repeating_ = false;
        last_source_ = s.source;
        previous_ = 0.0f;
    }
    if (s.arm) repeating_ = false;

    // The window, from the anchor of the last capture; a capture moves it at
    // once, so the frames after it in the same block already repeat it.
    const int32_t offset = static_cast<int32_t>(s.offset * rate_);
    const int32_t length = static_cast<int32_t>(s.length * rate_);
    int32_t o = 0, t = 0;
    const auto window = [&](int32_t anchor) {
        o = Wrap(static_cast<int64_t>(offset) + anchor);
        t = Wrap(static_cast<int64_t>(length) + o);
    };
    // With anchor_ 100, an offset of -441 and a length of 2205 frames, o wraps to 32426 and t to
    // 1864, so a window may run across the ring's end.
    window(anchor_);
    const bool inside = o < t ? (read_ >= o && read_ < t) : (read_ >= o || read_ <= t);
    if (!inside) read_ = o;

    bool armed = s.arm && s.source != 0;
    if (s.arm && s.source == 0) {
        repeating_ = true;
        anchor_ = write_;
        window(anchor_);
        read_ = o;
    }
    // While repeating the rings stop recording about 10 ms before the anchor,
    // so the window keeps its picture.
    const int32_t guard = static_cast<int32_t>(0.01f * rate_);
    int32_t stop = Wrap(static_cast<int64_t>(anchor_) - guard);

    for (int32_t i = 0; i < n; ++i) {
        const float x1 = in1[i], x2 = in2[i];
        const bool frozen = repeating_ && write_ == stop;
        if (!frozen) {
            ring1_[write_] = x1;
            ring2_[write_] = x2;
        }
        bool repeat_frame = repeating_;
        if (!repeating_) {
            const float v = s.source == 1 ? x2 : (s.source == 2 ? x1 : 0.0f);
            const float h = s.level;
            // previous_ is 0 after a repetition or a source change. A signal already at 0.7 thus
            // fires a rising trigger at level 0.5 on its first frame.
            const bool fires = armed && (s.source == 1 || s.source == 2) &&
                               (s.rising ? (previous_ <= h && v > h) : (previous_ >= h && v < h));
            if (fires) {
                repeating_ = true;
                stop = Wrap(static_cast<int64_t>(write_) - guard);
                armed = false;
                anchor_ = write_;
                window(anchor_);
                read_ = o;
                repeat_frame = true;
            } else {
                out1[i] = x1;
                out2[i] = x2;
                previous_ = v;
            }
        }
        if (repeat_frame) {
            if (read_ == o) {
                out1[i] = kMark;
                out2[i] = kMark;
            } else {
                out1[i] = ring1_[read_];
                out2[i] = ring2_[read_];
            }
            read_ = Wrap(static_cast<int64_t>(read_) + 1);
            if (read_ == t) read_ = o;
            previous_ = 0.0f;
        }
        // Recording goes on after the capture, filling the window's later part, until write_
        // reaches stop and waits there.
        if (!(repeating_ && write_ == stop)) write_ = Wrap(static_cast<int64_t>(write_) + 1);
    }
    return Outcome{s.arm && !armed, repeating_ != was_repeating};
}

}  // namespace qvn::effect_library
