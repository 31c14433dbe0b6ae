#pragma once
// The wave-guide network: acoustic building blocks from which tube models
// and the tube reverb are assembled. Cylinders (tube sections) carry two
// travelling pressure waves in one ring of 2M + 2 cells, so each direction
// is a delay of M samples; junctions scatter the waves where cylinder ends
// meet; terminations reflect them at open (a first-order radiation filter)
// or closed ends; inputs inject a signal at a cylinder end (or drive the
// junction there); outputs read the pressure at an end. Elements name their
// cylinder. A network is built once (allocating), then stepped one sample
// at a time in a fixed order without allocating.
//
// Each element reads the arriving wave and writes the outgoing one at its
// end of the ring: at the left end the arriving wave sits at the ring's last
// cell and the outgoing one at its first; at the right end at the cells
// before the middle and at the middle. Every sample all positions move one
// cell back together (Advance).
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qvn::wave_guide {

constexpr float kSoundSpeed = 343.54f;               // m/s
constexpr float kInverseSoundSpeed = 0.0029108692f;  // s/m
// Admittance πr²/(ρc) and impedance ρc/(πr²) of an end of radius r, per r².
constexpr float kAdmittancePerSquareRadius = 0.0076206373f;
constexpr float kImpedanceTimesSquareRadius = 131.22261f;

enum Side : int32_t { kLeftEnd = 0, kRightEnd = 1 };

// A circular delay ring; cell positions are given as they are at the
// start, and all of them move one cell back per Advance.
class Ring {
public:
    void Allocate(int32_t cells);
    int32_t Cells() const noexcept { return n_; }
    int32_t First() const noexcept { return 0; }
    int32_t Last() const noexcept { return n_ - 1; }
    int32_t Middle() const noexcept { return n_ / 2; }
    int32_t BeforeMiddle() const noexcept { return n_ / 2 - 1; }
    float& At(int32_t position) noexcept {
        int32_t i = position + phase_;
        if (i >= n_) i -= n_;
        return cells_[static_cast<size_t>(i)];
    }
    void Advance() noexcept { phase_ = phase_ == 0 ? n_ - 1 : phase_ - 1; }

private:
    std::vector<float> cells_;
    int32_t n_ = 0;
    int32_t phase_ = 0;
};

// The two waves at one end of a cylinder.
struct End {
    Ring* ring = nullptr;
    int32_t incoming = 0, outgoing = 0;
    float& In() noexcept { return ring->At(incoming); }
    float& Out() noexcept { return ring->At(outgoing); }
};

struct Cylinder {
    std::string name;
    float admittance[2] = {};  // left, right end
    float radius[2] = {};      // m
    float length = 0.0f;       // m
    int32_t node[2] = {-1, -1};  // the junction at each end
    Ring ring;
    // The wave arriving at the left end is damped once per return journey.
    void Step(float damping) noexcept { ring.At(ring.Last()) *= damping; }
    End EndAt(Side side) noexcept;
};

struct Termination {
    enum Kind : int32_t { kOpen = 0, kClosed = 1 };
    Kind kind = kOpen;
    Side side = kLeftEnd;
    float b = 0.0f, a = 0.0f;    // radiation filter
    float x1 = 0.0f, y1 = 0.0f;  // its memories
    End end;
    void Step() noexcept;
};

struct Branch {
    std::string name;
    // 0: the cylinder lies left of the junction (which sits at its right
    // end); 1: it lies right of it (the junction sits at its left end).
    int32_t orientation = 0;
    End end;
    float coefficient = 0.0f;  // 2Y/ΣY
    int32_t cylinder = -1;
};

struct Node {
    enum Kind : int32_t { kGeneral = 0, kTwoBranch = 1 };
    enum Drive : int32_t { kFree = 0, kPressure = 1, kFlow = 2 };
    Kind kind = kGeneral;
    Drive drive = kFree;
    std::vector<Branch> branches;
    float source = 0.0f;       // written each sample by a bound input
    float k = 0.0f;            // two-branch reflection coefficient
    float flow_scale = 0.0f;   // 1/(Z·ΣY) of a bound flow input
    float sum_y = 0.0f, inverse_sum_y = 0.0f;
    float inverse_input_z = 0.0f;
    float z_left = 0.0f, z_right = 0.0f;
    End left, right;  // the two pipes of a two-branch junction
    void Step() noexcept;
};

struct Input {
    enum Mode : int32_t { kPressure = 0, kFlow = 1 };
    Side side = kLeftEnd;
    Mode mode = kPressure;
    float z = 0.0f, inverse_z = 0.0f;
    Node* node = nullptr;  // the junction at that end, when there is one
    End end;
    void Step(float v) noexcept {
        if (node)
            node->source = v;
        else
            end.Out() = v - end.In();
    }
};

struct Output {
    Side side = kLeftEnd;
    bool sum = true;  // the pressure (both waves), or the outgoing wave only
    End end;
    float Read() noexcept { return sum ? end.In() + end.Out() : end.Out(); }
};

class Network {
public:
    struct BranchRequest {
        const char* cylinder;
        int32_t orientation;
    };

    explicit Network(float sample_rate = 44100.0f) noexcept : rate_(sample_rate) {}
    float SampleRate() const noexcept { return rate_; }
    void SetSampleRate(float rate) noexcept { rate_ = rate; }

    // Building (allocates; false, with a message on stderr, when a name
    // matches no cylinder or a value is unusable). Cylinders first, then
    // junctions, then terminations, inputs and outputs.
    bool AddCylinder(const std::string& name, float radius, float length);
    bool AddNode(const std::vector<BranchRequest>& branches);
    bool AddOpenEnd(const std::string& cylinder, Side side);
    bool AddClosedEnd(const std::string& cylinder, Side side);
    bool AddInput(const std::string& cylinder, Side side, Input::Mode mode);
    bool AddOutput(const std::string& cylinder, Side side, bool sum);

    // The damping of the waves returning to the cylinders' left ends.
    float Damping() const noexcept { return damping_; }
    void SetDamping(float d) noexcept { damping_ = d; }
    // The 0..127 "decay" knob: d = sqrt(0.4999 − 0.4999 cos(vπ/127)), and back.
    static float DampingFromKnob(float v) noexcept;
    static int32_t KnobFromDamping(float d) noexcept;

    // One sample in the standard order (cylinders, inputs, junctions,
    // terminations, outputs), then every ring moves on. `in` holds one
    // value per input, `out` receives one per output.
    void Step(const float* in, float* out) noexcept;
    void Advance() noexcept;

    Cylinder* FindCylinder(const std::string& name) noexcept;
    std::deque<Cylinder>& Cylinders() noexcept { return cylinders_; }
    std::deque<Node>& Nodes() noexcept { return nodes_; }
    std::vector<Termination>& Terminations() noexcept { return terminations_; }
    std::vector<Input>& Inputs() noexcept { return inputs_; }
    std::vector<Output>& Outputs() noexcept { return outputs_; }

private:
    bool Bind(const std::string& cylinder, Side side, const char* who, End& end, Cylinder*& found);

    float rate_;
    float damping_ = 0.0f;
    // Elements point into cylinders and junctions: a deque keeps them in place.
    std::deque<Cylinder> cylinders_;
    std::deque<Node> nodes_;
    std::vector<Termination> terminations_;
    std::vector<Input> inputs_;
    std::vector<Output> outputs_;
};

}  // namespace qvn::wave_guide
