/*
 * Builds and runs a network of pipes as digital waveguides, where each pipe is a ring of samples
 * whose halves carry the two travel directions. Cylinders and tone holes are added first, since
 * nodes, ends, inputs and outputs look them up by name and bind to their ring ends; nodes must
 * precede the inputs that drive them. Each Step applies losses, sets the sources, scatters the
 * waves at junctions and ends, reads the outputs and then advances the rings. SetNote and
 * FingeringStep move tone holes gradually between open and covered by shifting area between two
 * parallel rings.
 */
#include "modules/wave_guide/dsp/network.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "platform/os.h"

namespace qvn::wave_guide {

// Starts silent; the old contents are lost and the phase returns to zero.
void Ring::Allocate(int32_t cells) {
    n_ = cells;
    phase_ = 0;
    cells_.assign(static_cast<size_t>(cells), 0.0f);
}

// What the left end writes to the first cell reaches the right end before the middle, and what the
// right end writes to the middle comes back to the left end at the last cell. The End keeps a
// pointer to the ring, so the cylinder must not move in memory once something is bound to it.
End Cylinder::EndAt(Side side) noexcept {
    End e;
    e.ring = &ring;
    if (side == kLeftEnd) {
        e.incoming = ring.Last();
        e.outgoing = ring.First();
    } else {
        e.incoming = ring.BeforeMiddle();
        e.outgoing = ring.Middle();
    }
    return e;
}

void Termination::Step() noexcept {
    const float x = end.In();
    if (kind == kClosed) {
        // A closed end returns the wave with its sign kept and one percent lost.
        end.Out() = static_cast<float>(static_cast<double>(x) * 0.99);
        return;
    }
    // With the coefficients from AddOpenEnd a steady wave comes back inverted with gain -1, and
    // less of it is reflected as the frequency rises. The added 1e-7 makes the state of a silent
    // end settle near -5e-8 instead of decaying into denormal numbers, which are slow on many
    // processors.
    const float y = b * (x + 1e-7f + x1) - a * y1;
    end.Out() = y;
    y1 = y;
    x1 = x;
}

// Derives every weight that depends on how far the hole is open. Node::Step reads the weights and
// not the areas, so this must run after each change of open_area or closed_area. A fully covered
// hole gets a and b of 0 and radiates nothing. While the two areas add up to area, the four
// junction coefficients add up to 2.
void ChimneyJoint::Weigh() noexcept {
    w_open = open_area / area;
    w_closed = closed_area / area;
    b = w_open * b_built;
    a = w_open * a_built;
    c_open = scale * open_area;
    c_closed = scale * closed_area;
}

void Node::Step() noexcept {
    if (kind == kChimney) {
        ChimneyJoint& h = hole;
        const float in_l = left.In(), in_r = right.In(), in_a = h.open.In(), in_b = h.covered.In();
        // s is the pressure shared by all branches, and each pipe gets back s minus what it sent.
        // The hole's two rings are parts of one chimney, so their outgoing waves are scaled by
        // their share of its area.
        const float s = h.c_left * in_l + h.c_right * in_r + h.c_open * in_a + h.c_closed * in_b;
        left.Out() = s - in_l;
        right.Out() = s - in_r;
        h.open.Out() = (s - in_a) * h.w_open;
        h.covered.Out() = (s - in_b) * h.w_closed;
        // The far ends: the open hole radiates, the covered one reflects.
        const float x = h.open_far.In();
        const float y = h.b * (x + h.x1) - h.a * h.y1;
        h.open_far.Out() = y;
        h.y1 = y;
        h.x1 = x;
        h.covered_far.Out() = h.covered_far.In() * 0.99f;
        return;
    }
    const float x = source;
    if (kind == kTwoBranch) {
        const float in_l = left.In(), in_r = right.In();
        // A pressure source dictates the junction: incoming plus outgoing equals x on both sides,
        // and nothing passes from one pipe to the other.
        if (drive == kPressure) {
            left.Out() = x - in_l;
            right.Out() = x - in_r;
            return;
        }
        // The general scattering sum reduced to one multiplication for two pipes. With equal areas
        // k is 0 and each wave crosses unchanged.
        const float d = k * (in_l - in_r);
        const float s = drive == kFlow ? x * flow_scale : 0.0f;
        left.Out() = in_r + d - s;
        right.Out() = in_l + d - s;
        return;
    }
    if (drive == kPressure) {
        for (Branch& b : branches) b.end.Out() = x - b.end.In();
        return;
    }
    float p = 0.0f;
    // The coefficients add up to 2, so equal incoming waves of 1 give a junction pressure of 2 and
    // leave again as 1.
    for (Branch& b : branches) p += b.end.In() * b.coefficient;
    const float raw = drive == kFlow ? x : 0.0f;
    for (Branch& b : branches) b.end.Out() = p - (b.end.In() + raw);
}

// A linear search that returns the first match, so a second cylinder of the same name cannot be
// reached by name. It is meant for setting up, not for the audio loop.
Cylinder* Network::FindCylinder(const std::string& name) noexcept {
    for (Cylinder& c : cylinders_)
        if (c.name == name) return &c;
    return nullptr;
}

namespace {

// The samples the sound takes to travel `length` at `rate`, in single
// precision as a ring is sized from them.
float TravelCells(float length, float rate) noexcept { return length * kInverseSoundSpeed * rate; }
// A NaN travel fails the first comparison, so it is refused like a negative one. The upper bound
// keeps the later conversion to an integer and the ring size within range.
bool TravelFits(float length, float rate) noexcept {
    const float cells = TravelCells(length, rate);
    return cells >= 0.0f && cells < kMaxTravel;
}

// M, the travel of a cylinder in samples; false (with a message) when the
// ring would need an impossible size or a radius of 0 has no admittance.
bool TravelOf(const char* who, const std::string& name, float radius, float length, float rate, int32_t& m) {
    if (!kCylinderRadius.Takes(radius) || !kCylinderLength.Takes(length) || !TravelFits(length, rate)) {
        qvn::os::SayProblem("ERROR Network::%s: \"%.63s\" of radius %g m and length %g m is unusable\n", who,
                            name.c_str(), static_cast<double>(radius), static_cast<double>(length));
        return false;
    }
    // Truncates, so the fraction of a sample is dropped and the pipe sounds as if very slightly
    // shorter. On failure m is left untouched.
    m = static_cast<int32_t>(TravelCells(length, rate));
    return true;
}

}  // namespace

// Finds the longest length that TravelFits accepts at this rate, so that the range shown to a user
// agrees exactly with the check made when a cylinder is added. The minimum stays as given, and a
// rate that is zero, negative or NaN returns the range unchanged.
TakenRange CylinderLengthAt(const TakenRange& length, float rate) noexcept {
    if (!(rate > 0.0f)) return length;
    // The travel grows with the length: from the estimate, single steps
    // find the last length that fits.
    const double estimate = kMaxTravel / (static_cast<double>(kInverseSoundSpeed) * rate);
    float top = static_cast<float>(std::min(estimate, static_cast<double>(FLT_MAX)));
    while (top > 0.0f && !TravelFits(top, rate)) top = std::nextafter(top, 0.0f);
    while (top < FLT_MAX && TravelFits(std::nextafter(top, FLT_MAX), rate)) top = std::nextafter(top, FLT_MAX);
    TakenRange at = length;
    at.max = top;
    return at;
}

// The words alternate between radius at even positions and length at odd ones, and there must be
// as many as there are ranges. Checking stops at the first refused word. The rate is mentioned for
// lengths alone, since a radius limit does not depend on it.
bool check_cylinder_words(const char* factory, std::span<const TakenRange> taken, const float* words, float rate) {
    char where[32];
    std::snprintf(where, sizeof where, "at %g Hz", static_cast<double>(rate));
    for (size_t i = 0; i < taken.size(); ++i) {
        const bool length = i % 2 == 1;
        const TakenRange range = length ? CylinderLengthAt(taken[i], rate) : taken[i];
        if (!check_taken(factory, range, words[i], length ? where : nullptr)) return false;
    }
    return true;
}

bool Network::AddCylinder(const std::string& name, float radius, float length) {
    int32_t m = 0;
    if (!TravelOf("AddCylinder", name, radius, length, rate_, m)) return false;
    Cylinder& c = cylinders_.emplace_back();
    c.name = name;
    c.radius[0] = c.radius[1] = radius;
    c.length = length;
    // m + 1 cells for each direction, so a travel of 100 samples takes 202 cells. Even a pipe of
    // travel 0 gets 2 cells and thus one for each direction.
    c.ring.Allocate(2 * m + 2);
    // Admittance grows with the square of the radius; AddNode weighs the branches of a junction by
    // it.
    c.admittance[0] = c.admittance[1] = radius * radius * kAdmittancePerSquareRadius;
    return true;
}

// Shared lookup for ends, inputs and outputs. end is written on success alone, while found is set
// in either case and is null for an unknown name.
bool Network::Bind(const std::string& cylinder, Side side, const char* who, End& end, Cylinder*& found) {
    found = FindCylinder(cylinder);
    if (!found || (side != kLeftEnd && side != kRightEnd)) {
        qvn::os::SayProblem("ERROR Network::%s: no cylinder \"%.63s\" or no end %d to bind\n", who, cylinder.c_str(),
                            static_cast<int>(side));
        return false;
    }
    end = found->EndAt(side);
    return true;
}

// A tone hole gets two rings of equal length in place of the single bore ring: one for its open
// share and one for its covered share. AddNode must join it to the bore before it has any effect.
bool Network::AddChimney(const std::string& name, float radius, float length) {
    int32_t m = 0;
    if (!TravelOf("AddChimney", name, radius, length, rate_, m)) return false;
    Cylinder& c = cylinders_.emplace_back();
    c.name = name;
    c.kind = Cylinder::kChimney;
    c.radius[0] = c.radius[1] = radius;
    c.length = length;
    // A ring of 2 cells has no cell before its middle apart from its far end.
    const int32_t n = m == 0 ? 4 : 2 * m + 2;
    c.hole_open.Allocate(n);
    c.hole_covered.Allocate(n);
    return true;
}

// Joins a bore section, a tone hole and the next bore section. The three requests may come in any
// order, but each role must be filled exactly once. Nothing is stored until all checks have
// passed, and the message for a failure is left to AddNode.
bool Network::AddChimneyNode(const std::vector<BranchRequest>& requests) {
    Node node;
    node.kind = Node::kChimney;
    ChimneyJoint& h = node.hole;
    std::vector<int32_t> right_ends;
    int32_t left_end = -1;
    bool has_left = false, has_right = false, has_hole = false;
    for (const BranchRequest& request : requests) {
        Cylinder* c = FindCylinder(request.cylinder ? request.cylinder : "");
        if (!c) return false;
        const int32_t index = static_cast<int32_t>(std::find_if(cylinders_.begin(), cylinders_.end(),
                                                                [&](const Cylinder& x) { return &x == c; }) -
                                                   cylinders_.begin());
        // Orientation 0 marks the pipe that ends at this junction, which must be a bore section; a
        // tone hole has to be given with the other orientation.
        if (!request.orientation) {
            if (has_left || c->kind != Cylinder::kSection) return false;
            has_left = true;
            node.left = c->EndAt(kRightEnd);
            h.area_left = 3.1415927f * c->radius[1] * c->radius[1];
            left_end = index;
        } else if (c->kind == Cylinder::kChimney) {
            if (has_hole) return false;
            has_hole = true;
            // The node takes the hole's name, which is how BindNoteChimneys later finds it from a
            // note's list.
            node.name = c->name;
            // Uses the same cells as Cylinder::EndAt: the bore side acts as a left end and the far
            // side as a right end.
            auto ends = [](Ring& ring, End& at_bore, End& far) {
                at_bore.ring = far.ring = &ring;
                at_bore.incoming = ring.Last();
                at_bore.outgoing = ring.First();
                far.incoming = ring.BeforeMiddle();
                far.outgoing = ring.Middle();
            };
            ends(c->hole_open, h.open, h.open_far);
            ends(c->hole_covered, h.covered, h.covered_far);
            const float r = c->radius[0];
            h.area = 3.1415927f * r * r;
            // The same radiation filter as in AddOpenEnd, for a fully open hole. Weigh scales it
            // by the open share, so the built values must stay unchanged.
            const float wt = kSoundSpeed / r * (1.0f / rate_);
            h.b_built = -wt / (wt + 2.0f);
            h.a_built = (wt - 2.0f) / (wt + 2.0f);
            right_ends.push_back(index);
        } else {
            if (has_right) return false;
            has_right = true;
            node.right = c->EndAt(kLeftEnd);
            h.area_right = 3.1415927f * c->radius[0] * c->radius[0];
            right_ends.push_back(index);
        }
    }
    if (!has_left || !has_right || !has_hole || requests.size() != 3) return false;
    // Divides by the full hole area, not the open part, so the scale stays valid while a fingering
    // moves area from one share to the other.
    h.scale = 2.0f / (h.area_left + h.area_right + h.area);
    h.c_left = h.scale * h.area_left;
    h.c_right = h.scale * h.area_right;
    // A hole starts fully open. Weigh needs scale, the areas and the built filter values, so it
    // comes after all of them.
    h.open_area = h.area;
    h.closed_area = 0.0f;
    h.Weigh();
    // The ends point into the cylinders and not into the node, so moving the node leaves them
    // valid.
    nodes_.emplace_back(std::move(node));
    const int32_t at = static_cast<int32_t>(nodes_.size() - 1);
    // The pipes remember their junction so that AddInput can find it from a cylinder and a side.
    cylinders_[static_cast<size_t>(left_end)].node[kRightEnd] = at;
    for (int32_t i : right_ends) cylinders_[static_cast<size_t>(i)].node[kLeftEnd] = at;
    return true;
}

// A request that names a tone hole sends the whole list to AddChimneyNode. Otherwise it builds a
// junction of any number of pipes, weighing each by its admittance at the touching end.
bool Network::AddNode(const std::vector<BranchRequest>& requests) {
    for (const BranchRequest& request : requests) {
        const Cylinder* c = FindCylinder(request.cylinder ? request.cylinder : "");
        if (c && c->kind == Cylinder::kChimney) {
            if (AddChimneyNode(requests)) return true;
            qvn::os::SayProblem("ERROR Network::AddNode: a tone hole joins one pipe before it and one after it\n");
            return false;
        }
    }
    Node node;
    int32_t n_left = 0, n_right = 0;
    for (const BranchRequest& request : requests) {
        Branch b;
        b.name = request.cylinder ? request.cylinder : "";
        b.orientation = request.orientation ? 1 : 0;
        Cylinder* c = FindCylinder(b.name);
        if (!c) {
            qvn::os::SayProblem("ERROR Network::AddNode: no cylinder \"%.63s\" for a branch\n", b.name.c_str());
            return false;
        }
        // Right-oriented: the junction sits at the cylinder's left end.
        b.end = c->EndAt(b.orientation ? kLeftEnd : kRightEnd);
        for (size_t i = 0; i < cylinders_.size(); ++i)
            if (&cylinders_[i] == c) b.cylinder = static_cast<int32_t>(i);
        node.sum_y += c->admittance[b.orientation ? 0 : 1];
        (b.orientation ? n_right : n_left) += 1;
        node.branches.push_back(std::move(b));
    }
    if (node.branches.empty() || !(node.sum_y > 0.0f)) {
        qvn::os::SayProblem("ERROR Network::AddNode: a junction needs branches\n");
        return false;
    }
    node.inverse_sum_y = 1.0f / node.sum_y;
    for (Branch& b : node.branches) {
        const Cylinder& c = cylinders_[static_cast<size_t>(b.cylinder)];
        // The coefficients add up to 2: three equal pipes get 2/3 each, two equal ones get 1 each.
        b.coefficient = 2.0f * c.admittance[b.orientation ? 0 : 1] / node.sum_y;
    }
    // One pipe ending here and one starting here can use the cheaper two-branch form. Two pipes of
    // the same orientation go through the general sum in Node::Step.
    if (n_left == 1 && n_right == 1) {
        node.kind = Node::kTwoBranch;
        float area_l = 0.0f, area_r = 0.0f;
        for (int i = 0; i < 2; ++i) {
            const Branch& b = node.branches[static_cast<size_t>(i)];
            const Cylinder& c = cylinders_[static_cast<size_t>(b.cylinder)];
            if (b.orientation == 0) {
                const float r = c.radius[1];
                node.left = b.end;
                area_l = 3.1415927f * r * r;
                node.z_left = kImpedanceTimesSquareRadius / (r * r);
            } else {
                const float r = c.radius[0];
                node.right = b.end;
                area_r = 3.1415927f * r * r;
                node.z_right = kImpedanceTimesSquareRadius / (r * r);
            }
        }
        // The reflection coefficient for a wave from the left. Radii in the ratio 2 to 1 give
        // areas of 4 to 1 and k = 3/5 = 0.6; equal radii give 0.
        node.k = (area_l - area_r) / (area_l + area_r);
    }
    Node& placed = nodes_.emplace_back(std::move(node));
    const int32_t index = static_cast<int32_t>(nodes_.size() - 1);
    for (const Branch& b : placed.branches)
        cylinders_[static_cast<size_t>(b.cylinder)].node[b.orientation ? kLeftEnd : kRightEnd] = index;
    return true;
}

// Terminates a pipe at a radiating opening. The cylinder pointer is kept so that BindNotePipes can
// match the end to a note's pipe.
bool Network::AddOpenEnd(const std::string& cylinder, Side side) {
    Termination t;
    Cylinder* c = nullptr;
    if (!Bind(cylinder, side, "AddOpenEnd", t.end, c)) return false;
    t.kind = Termination::kOpen;
    t.side = side;
    t.cylinder = c;
    // wt is the sound's travel in one sample measured in radii. A wider opening has a smaller wt,
    // so its reflection starts to fall off at a lower frequency.
    const float wt = kSoundSpeed / c->radius[side] * (1.0f / rate_);
    t.b = -wt / (wt + 2.0f);
    t.a = (wt - 2.0f) / (wt + 2.0f);
    terminations_.push_back(t);
    return true;
}

bool Network::AddClosedEnd(const std::string& cylinder, Side side) {
    Termination t;
    Cylinder* c = nullptr;
    if (!Bind(cylinder, side, "AddClosedEnd", t.end, c)) return false;
    t.kind = Termination::kClosed;
    t.side = side;
    t.cylinder = c;
    terminations_.push_back(t);
    return true;
}

// Add the junction first: an input finds its node through the cylinder, and without one it has no
// junction to drive. A later input at the same junction replaces the drive of the earlier one.
bool Network::AddInput(const std::string& cylinder, Side side, Input::Mode mode) {
    Input in;
    Cylinder* c = nullptr;
    if (!Bind(cylinder, side, "AddInput", in.end, c)) return false;
    in.side = side;
    in.mode = mode;
    const float r = c->radius[side];
    in.z = kImpedanceTimesSquareRadius / (r * r);
    in.inverse_z = 1.0f / in.z;
    // An input at a tone hole's junction only stores its value: the hole takes no source.
    if (c->node[side] >= 0 && nodes_[static_cast<size_t>(c->node[side])].kind == Node::kChimney) {
        in.node = &nodes_[static_cast<size_t>(c->node[side])];
    } else if (c->node[side] >= 0) {
        Node& node = nodes_[static_cast<size_t>(c->node[side])];
        in.node = &node;
        node.inverse_input_z = in.inverse_z;
        node.drive = mode == Input::kFlow ? Node::kFlow : Node::kPressure;
        // Turns a flow into the wave subtracted on both sides in Node::Step. The sum over all
        // branches is used because the flow divides between them.
        if (mode == Input::kFlow) node.flow_scale = 1.0f / (in.z * node.sum_y);
    }
    inputs_.push_back(in);
    return true;
}

bool Network::AddOutput(const std::string& cylinder, Side side, bool sum) {
    Output out;
    Cylinder* c = nullptr;
    if (!Bind(cylinder, side, "AddOutput", out.end, c)) return false;
    out.side = side;
    out.sum = sum;
    outputs_.push_back(out);
    return true;
}

// Equals sqrt(0.9998) * sin(pi * v / 254) for knob values from 0 to 127. 0 gives 0, 64 gives about
// 0.71 and 127 gives about 0.9999, so the result stays just below 1.
float Network::DampingFromKnob(float v) noexcept {
    const float angle = v * 3.1415927f;
    return static_cast<float>(std::sqrt(0.4999 - 0.4999 * std::cos(static_cast<double>(angle) / 127.0)));
}

// Inverts the curve with 0.5 in place of 0.4999 and truncates, so a round trip can land lower: 127
// becomes 0.9999 and comes back as 125. The clamps keep the argument of acos within -1 to 1.
int32_t Network::KnobFromDamping(float d) noexcept {
    double c = 1.0 - 2.0 * static_cast<double>(d) * static_cast<double>(d);
    if (!(c >= -1.0)) c = -1.0;  // NaN too
    if (c > 1.0) c = 1.0;
    const float v = static_cast<float>(std::acos(c)) * 40.425354f;
    return v < 2.0e9f ? static_cast<int32_t>(v) : 2000000000;
}

// in needs one value for each input and out one for each output, in the order they were added.
// Nothing here moves the fingering.
void Network::Step(const float* in, float* out) noexcept {
    const float d = damping_;
    for (Cylinder& c : cylinders_) c.Step(d);
    // Inputs come before the nodes, which read their source in the same frame. Outputs are read
    // once junctions and ends have written their outgoing waves, and before Advance shifts the
    // rings.
    for (size_t i = 0; i < inputs_.size(); ++i) inputs_[i].Step(in[i]);
    for (Node& n : nodes_) n.Step();
    for (Termination& t : terminations_) t.Step();
    for (size_t j = 0; j < outputs_.size(); ++j) out[j] = outputs_[j].Read();
    Advance();
}

// A tone hole's own ring member is not in use; its two share rings move together instead.
void Network::Advance() noexcept {
    for (Cylinder& c : cylinders_) {
        if (c.kind == Cylinder::kSection) {
            c.ring.Advance();
        } else {
            c.hole_open.Advance();
            c.hole_covered.Advance();
        }
    }
}

// Resolves the names of each note to tone-hole nodes and numbers the notes from 1. A name without
// a match stays null, which SetNote skips. It has to run after the nodes are added and again if
// they move in memory.
void Network::BindNoteChimneys() {
    for (size_t i = 0; i < notes_.size(); ++i) {
        NoteEntry& e = notes_[i];
        e.number = static_cast<int32_t>(i) + 1;
        e.junctions.assign(e.names.size(), nullptr);
        for (size_t k = 0; k < e.names.size(); ++k)
            for (Node& n : nodes_)
                if (n.kind == Node::kChimney && n.name == e.names[k]) {
                    e.junctions[k] = &n;
                    break;
                }
    }
}

// The variant for instruments with one pipe for each note: the first name picks the pipe, and the
// first termination found on it becomes pipe_end. Either pointer stays null when nothing matches,
// so users must check.
void Network::BindNotePipes() {
    for (size_t i = 0; i < notes_.size(); ++i) {
        NoteEntry& e = notes_[i];
        e.number = static_cast<int32_t>(i) + 1;
        e.pipe = nullptr;
        e.pipe_end = nullptr;
        if (e.names.empty()) continue;
        e.pipe = FindCylinder(e.names.front());
        for (Termination& t : terminations_)
            if (e.pipe && t.cylinder == e.pipe) {
                e.pipe_end = &t;
                break;
            }
    }
}

// A note's list names the holes it covers, and just the difference to the current fingering moves.
// Going from A, B to B, C closes C, opens A and leaves B alone. Notes are numbered from 1, and a
// number out of range changes nothing.
void Network::SetNote(int32_t note) noexcept {
    if (note < 1 || note > static_cast<int32_t>(notes_.size())) return;
    const std::vector<Node*>& next = notes_[static_cast<size_t>(note - 1)].junctions;
    auto holds = [](const std::vector<Node*>* list, Node* n) {
        return list && std::find(list->begin(), list->end(), n) != list->end();
    };
    n_closing_ = n_opening_ = 0;
    for (Node* n : next)
        if (n && !holds(fingering_, n) && n_closing_ < kNotes) closing_[static_cast<size_t>(n_closing_++)] = n;
    if (fingering_)
        for (Node* n : *fingering_)
            if (n && !holds(&next, n) && n_opening_ < kNotes) opening_[static_cast<size_t>(n_opening_++)] = n;
    // Points into notes_, so that list must not be resized while a fingering is held.
    fingering_ = &next;
    note_ = note;
    // If both notes cover the same holes there is nothing to move, and active_ and the countdown
    // stay as they are.
    if (n_closing_ > 0 || n_opening_ > 0) {
        active_ = true;
        countdown_ = samples_per_step_;
    }
}

// Moves each listed hole by the fraction step_ of its own area, so holes of different size that
// start together also finish together. With a step_ of 0.25 a change takes four calls.
void Network::FingeringStep() noexcept {
    for (int32_t i = 0; i < n_opening_; ++i) {
        ChimneyJoint& h = opening_[static_cast<size_t>(i)]->hole;
        const float delta = h.area * step_;
        h.open_area += delta;
        h.closed_area -= delta;
        // Snapping to the exact limits removes the rounding error left by repeated additions and
        // keeps both areas from leaving the range 0 to area. The first hole to arrive ends the
        // movement.
        if (!(h.closed_area > 0.0f) || h.open_area >= h.area) {
            h.open_area = h.area;
            h.closed_area = 0.0f;
            active_ = false;
        }
    }
    // The mirror image of the opening loop. What one share loses the other gains, so their sum
    // stays at area and the junction's scale still holds.
    for (int32_t i = 0; i < n_closing_; ++i) {
        ChimneyJoint& h = closing_[static_cast<size_t>(i)]->hole;
        const float delta = h.area * step_;
        h.open_area -= delta;
        h.closed_area += delta;
        if (!(h.open_area > 0.0f) || h.closed_area >= h.area) {
            h.open_area = 0.0f;
            h.closed_area = h.area;
            active_ = false;
        }
    }
    // The new areas reach the sound here; without this Node::Step would go on using the old
    // weights.
    for (int32_t i = 0; i < n_opening_; ++i) opening_[static_cast<size_t>(i)]->hole.Weigh();
    for (int32_t i = 0; i < n_closing_; ++i) closing_[static_cast<size_t>(i)]->hole.Weigh();
}

}  // namespace qvn::wave_guide
