#pragma once
// Whether the calling thread is running an audio block. A parameter change
// reaches a module from a block (host automation, a knob: the controller
// pushes changed values at a block's start) or from the control side (a state
// load, a resume, the graph's first values); work that must not run on the
// audio thread, such as taking page faults for a buffer about to be used, is
// done at once on the control side and handed to it from a block.

namespace qvn {

bool OnAudioThread() noexcept;

// Marks the calling thread as running an audio block while it lives (nests).
class AudioBlockScope {
public:
    AudioBlockScope() noexcept;
    ~AudioBlockScope();
    AudioBlockScope(const AudioBlockScope&) = delete;
    AudioBlockScope& operator=(const AudioBlockScope&) = delete;

private:
    bool was_;
};

}  // namespace qvn
