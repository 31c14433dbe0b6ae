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
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "modular/taken_range.h"

namespace qvn::wave_guide {

constexpr float kSoundSpeed = 343.54f;               // m/s
constexpr float kInverseSoundSpeed = 0.0029108692f;  // s/m
// Admittance πr²/(ρc) and impedance ρc/(πr²) of an end of radius r, per r².
constexpr float kAdmittancePerSquareRadius = 0.0076206373f;
constexpr float kImpedanceTimesSquareRadius = 131.22261f;

enum Side : int32_t { kLeftEnd = 0, kRightEnd = 1 };

// What a cylinder takes, as the tubes' construction words give it: a ring
// longer than kMaxTravel samples would need an impossible size, and a radius
// of 0 has no admittance.
constexpr float kMaxTravel = 5.0e8f;
constexpr TakenRange kCylinderRadius{.what = "radius", .min = 0, .above_min = true};
constexpr TakenRange kCylinderLength{
    .what = "length",
    .min = 0,
    .note = "a length the sound takes 5e8 samples or more to travel is refused (3.9e6 m at 44100 Hz)"};

// A cylinder's word under the name a module of several sections gives it.
constexpr TakenRange NamedCylinderWord(const TakenRange& word, const char* what) noexcept {
    TakenRange named = word;
    named.what = what;
    return named;
}
// The words of a module of up to four sections in turn, each one's radius
// and length, named for the messages.
constexpr TakenRange kSectionWords[] = {
    NamedCylinderWord(kCylinderRadius, "first tube's radius"),
    NamedCylinderWord(kCylinderLength, "first tube's length"),
    NamedCylinderWord(kCylinderRadius, "second tube's radius"),
    NamedCylinderWord(kCylinderLength, "second tube's length"),
    NamedCylinderWord(kCylinderRadius, "third tube's radius"),
    NamedCylinderWord(kCylinderLength, "third tube's length"),
    NamedCylinderWord(kCylinderRadius, "fourth tube's radius"),
    NamedCylinderWord(kCylinderLength, "fourth tube's length"),
};

// `length` (kCylinderLength, or a copy naming a section) at `rate` > 0:
// what it takes there, up to the longest length whose travel stays below
// kMaxTravel samples, exactly as a cylinder's ring is sized.
TakenRange CylinderLengthAt(const TakenRange& length, float rate) noexcept;

// The words of a network's cylinders: `words` holds a radius and a length
// for each, as `taken` lists them (kCylinderRadius and kCylinderLength, or
// copies naming a section). True when every one is taken, the lengths at
// `rate`; otherwise false after check_taken's line for the first that is
// not ("ERROR create_tube: the length 4e+06 is outside 0 .. 3.89501e+06 at
// 44100 Hz"), so that a factory refuses them before building anything.
bool check_cylinder_words(const char* factory, std::span<const TakenRange> taken, const float* words, float rate);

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
    // Silences the ring; positions keep their places.
    void Clear() noexcept { std::fill(cells_.begin(), cells_.end(), 0.0f); }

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

// A cylinder is a tube section (one ring) or a chimney, a tone hole: two
// rings of equal length, A for the hole open (its far end radiates) and B
// for the hole covered (its far end is closed). A chimney's rings are run by
// its junction.
struct Cylinder {
    enum Kind : int32_t { kSection = 0, kChimney = 1 };
    std::string name;
    Kind kind = kSection;
    float admittance[2] = {};  // left, right end
    float radius[2] = {};      // m
    float length = 0.0f;       // m
    int32_t node[2] = {-1, -1};  // the junction at each end
    Ring ring;
    Ring hole_open, hole_covered;  // chimneys only
    // The wave arriving at the left end is damped once per return journey.
    void Step(float damping) noexcept {
        if (kind == kSection) ring.At(ring.Last()) *= damping;
    }
    End EndAt(Side side) noexcept;
};

struct Termination {
    enum Kind : int32_t { kOpen = 0, kClosed = 1 };
    Kind kind = kOpen;
    Side side = kLeftEnd;
    float b = 0.0f, a = 0.0f;    // radiation filter
    float x1 = 0.0f, y1 = 0.0f;  // its memories
    End end;
    Cylinder* cylinder = nullptr;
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

// The three-branch junction of a tone hole: the pipe before it, the pipe
// after it and the chimney. The hole's area is split between open (ring A)
// and covered (ring B); the fingering moves it between the two.
struct ChimneyJoint {
    float area = 0.0f, area_left = 0.0f, area_right = 0.0f;
    float open_area = 0.0f, closed_area = 0.0f;
    float w_open = 1.0f, w_closed = 0.0f;
    float scale = 0.0f;                       // 2/ΣA
    float c_left = 0.0f, c_right = 0.0f, c_open = 0.0f, c_closed = 0.0f;
    float b_built = 0.0f, a_built = 0.0f;    // radiation filter of the open hole
    float b = 0.0f, a = 0.0f;                 // … scaled by w_open
    float x1 = 0.0f, y1 = 0.0f;
    End open, covered;    // the hole's end at the bore
    End open_far, covered_far;  // incoming: the wave arriving at the far end, outgoing: its reflection
    void Weigh() noexcept;  // weights and coefficients from the two areas
};

struct Node {
    enum Kind : int32_t { kGeneral = 0, kTwoBranch = 1, kChimney = 2 };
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
    End left, right;  // the two pipes of a two-branch or chimney junction
    std::string name;  // a chimney junction carries its chimney's name
    ChimneyJoint hole;
    void Step() noexcept;
};

// One entry of a network's note table: the chimneys covered for that note
// (flute), or its own pipe (organ: the first name).
struct NoteEntry {
    int32_t number = 0;  // 1..128
    std::vector<std::string> names;
    std::vector<Node*> junctions;  // one per name; null where no junction carries it
    Cylinder* pipe = nullptr;
    Termination* pipe_end = nullptr;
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
    // A tone hole of 2M + 2 cells per ring (4 when M is 0), every hole open.
    bool AddChimney(const std::string& name, float radius, float length);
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

    // The note table (128 entries, note n at index n − 1), filled by the owner
    // and then bound to the chimney junctions (flute) or the pipes (organ).
    static constexpr int32_t kNotes = 128;
    std::vector<NoteEntry>& Notes() noexcept { return notes_; }
    void MakeNoteTable() { notes_.assign(kNotes, NoteEntry{}); }
    void BindNoteChimneys();
    void BindNotePipes();

    // Fingering: selecting a note lists the holes to close and to open; the
    // transition then moves them `step` of their area every
    // `samples_per_step` samples (TransitionTick, once per sample).
    void SetTransition(float step, int32_t samples_per_step) noexcept {
        step_ = step;
        samples_per_step_ = samples_per_step;
    }
    void SetNote(int32_t note) noexcept;  // 1..128; others are ignored
    void FingeringStep() noexcept;
    void TransitionTick() noexcept {
        if (!active_) return;
        if (countdown_ == samples_per_step_) {
            FingeringStep();
            countdown_ = 0;
        }
        ++countdown_;
    }
    int32_t CurrentNote() const noexcept { return note_; }
    bool Transitioning() const noexcept { return active_; }

    Cylinder* FindCylinder(const std::string& name) noexcept;
    std::deque<Cylinder>& Cylinders() noexcept { return cylinders_; }
    std::deque<Node>& Nodes() noexcept { return nodes_; }
    std::vector<Termination>& Terminations() noexcept { return terminations_; }
    std::vector<Input>& Inputs() noexcept { return inputs_; }
    std::vector<Output>& Outputs() noexcept { return outputs_; }

private:
    bool Bind(const std::string& cylinder, Side side, const char* who, End& end, Cylinder*& found);
    bool AddChimneyNode(const std::vector<BranchRequest>& requests);

    float rate_;
    float damping_ = 0.0f;
    // Elements point into cylinders and junctions: a deque keeps them in place.
    std::deque<Cylinder> cylinders_;
    std::deque<Node> nodes_;
    std::vector<Termination> terminations_;
    std::vector<Input> inputs_;
    std::vector<Output> outputs_;
    std::vector<NoteEntry> notes_;
    int32_t note_ = 0;
    const std::vector<Node*>* fingering_ = nullptr;  // the current note's covered holes
    std::array<Node*, kNotes> closing_{}, opening_{};
    int32_t n_closing_ = 0, n_opening_ = 0;
    bool active_ = false;
    float step_ = 0.0f;
    int32_t samples_per_step_ = 0, countdown_ = 0;
};

}  // namespace qvn::wave_guide
