#include "modules/wave_guide/dsp/network.h"

#include <cmath>
#include <cstdio>

namespace qvn::wave_guide {

void Ring::Allocate(int32_t cells) {
    n_ = cells;
    phase_ = 0;
    cells_.assign(static_cast<size_t>(cells), 0.0f);
}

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
        end.Out() = static_cast<float>(static_cast<double>(x) * 0.99);
        return;
    }
    const float y = b * (x + 1e-7f + x1) - a * y1;
    end.Out() = y;
    y1 = y;
    x1 = x;
}

void Node::Step() noexcept {
    const float x = source;
    if (kind == kTwoBranch) {
        const float in_l = left.In(), in_r = right.In();
        if (drive == kPressure) {
            left.Out() = x - in_l;
            right.Out() = x - in_r;
            return;
        }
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
    for (Branch& b : branches) p += b.end.In() * b.coefficient;
    const float raw = drive == kFlow ? x : 0.0f;
    for (Branch& b : branches) b.end.Out() = p - (b.end.In() + raw);
}

Cylinder* Network::FindCylinder(const std::string& name) noexcept {
    for (Cylinder& c : cylinders_)
        if (c.name == name) return &c;
    return nullptr;
}

bool Network::AddCylinder(const std::string& name, float radius, float length) {
    // The ring needs a positive size that an int holds; a radius of 0 has no admittance.
    const float cells = length * kInverseSoundSpeed * rate_;
    if (!(radius > 0.0f) || !std::isfinite(radius) || !(cells >= 0.0f) || !(cells < 5.0e8f)) {
        std::fprintf(stderr, "ERROR Network::AddCylinder: cylinder \"%.63s\" of radius %g m and length %g m is unusable\n",
                     name.c_str(), static_cast<double>(radius), static_cast<double>(length));
        return false;
    }
    Cylinder& c = cylinders_.emplace_back();
    c.name = name;
    c.radius[0] = c.radius[1] = radius;
    c.length = length;
    const int32_t m = static_cast<int32_t>(cells);
    c.ring.Allocate(2 * m + 2);
    c.admittance[0] = c.admittance[1] = radius * radius * kAdmittancePerSquareRadius;
    return true;
}

bool Network::Bind(const std::string& cylinder, Side side, const char* who, End& end, Cylinder*& found) {
    found = FindCylinder(cylinder);
    if (!found || (side != kLeftEnd && side != kRightEnd)) {
        std::fprintf(stderr, "ERROR Network::%s: no cylinder \"%.63s\" or no end %d to bind\n", who, cylinder.c_str(),
                     static_cast<int>(side));
        return false;
    }
    end = found->EndAt(side);
    return true;
}

bool Network::AddNode(const std::vector<BranchRequest>& requests) {
    Node node;
    int32_t n_left = 0, n_right = 0;
    for (const BranchRequest& request : requests) {
        Branch b;
        b.name = request.cylinder ? request.cylinder : "";
        b.orientation = request.orientation ? 1 : 0;
        Cylinder* c = FindCylinder(b.name);
        if (!c) {
            std::fprintf(stderr, "ERROR Network::AddNode: no cylinder \"%.63s\" for a branch\n", b.name.c_str());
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
        std::fprintf(stderr, "ERROR Network::AddNode: a junction needs branches\n");
        return false;
    }
    node.inverse_sum_y = 1.0f / node.sum_y;
    for (Branch& b : node.branches) {
        const Cylinder& c = cylinders_[static_cast<size_t>(b.cylinder)];
        b.coefficient = 2.0f * c.admittance[b.orientation ? 0 : 1] / node.sum_y;
    }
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
        node.k = (area_l - area_r) / (area_l + area_r);
    }
    Node& placed = nodes_.emplace_back(std::move(node));
    const int32_t index = static_cast<int32_t>(nodes_.size() - 1);
    for (const Branch& b : placed.branches)
        cylinders_[static_cast<size_t>(b.cylinder)].node[b.orientation ? kLeftEnd : kRightEnd] = index;
    return true;
}

bool Network::AddOpenEnd(const std::string& cylinder, Side side) {
    Termination t;
    Cylinder* c = nullptr;
    if (!Bind(cylinder, side, "AddOpenEnd", t.end, c)) return false;
    t.kind = Termination::kOpen;
    t.side = side;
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
    terminations_.push_back(t);
    return true;
}

bool Network::AddInput(const std::string& cylinder, Side side, Input::Mode mode) {
    Input in;
    Cylinder* c = nullptr;
    if (!Bind(cylinder, side, "AddInput", in.end, c)) return false;
    in.side = side;
    in.mode = mode;
    const float r = c->radius[side];
    in.z = kImpedanceTimesSquareRadius / (r * r);
    in.inverse_z = 1.0f / in.z;
    if (c->node[side] >= 0) {
        Node& node = nodes_[static_cast<size_t>(c->node[side])];
        in.node = &node;
        node.inverse_input_z = in.inverse_z;
        node.drive = mode == Input::kFlow ? Node::kFlow : Node::kPressure;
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

float Network::DampingFromKnob(float v) noexcept {
    const float angle = v * 3.1415927f;
    return static_cast<float>(std::sqrt(0.4999 - 0.4999 * std::cos(static_cast<double>(angle) / 127.0)));
}

int32_t Network::KnobFromDamping(float d) noexcept {
    double c = 1.0 - 2.0 * static_cast<double>(d) * static_cast<double>(d);
    if (!(c >= -1.0)) c = -1.0;  // NaN too
    if (c > 1.0) c = 1.0;
    const float v = static_cast<float>(std::acos(c)) * 40.425354f;
    return v < 2.0e9f ? static_cast<int32_t>(v) : 2000000000;
}

void Network::Step(const float* in, float* out) noexcept {
    const float d = damping_;
    for (Cylinder& c : cylinders_) c.Step(d);
    for (size_t i = 0; i < inputs_.size(); ++i) inputs_[i].Step(in[i]);
    for (Node& n : nodes_) n.Step();
    for (Termination& t : terminations_) t.Step();
    for (size_t j = 0; j < outputs_.size(); ++j) out[j] = outputs_[j].Read();
    Advance();
}

void Network::Advance() noexcept {
    for (Cylinder& c : cylinders_) c.ring.Advance();
}

}  // namespace qvn::wave_guide
