// The wave-guide network: ring delays, terminations, junctions, inputs and
// outputs, the shared "decay" knob, and the container record "resonator".
#include "modules/wave_guide/dsp/network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/wave_guide/resonator.h"

namespace wave_guide_test {

using namespace qvn::wave_guide;

namespace {

// Output 0 of a network with one input, fed an impulse at sample 0.
std::vector<float> Impulse(Network& net, int frames) {
    std::vector<float> y(static_cast<size_t>(frames));
    for (int s = 0; s < frames; ++s) {
        const float x = s == 0 ? 1.0f : 0.0f;
        net.Step(&x, &y[static_cast<size_t>(s)]);
    }
    return y;
}

TEST(WaveGuideNetwork, CylinderDelaysEachDirectionByItsLength) {
    Network net(44100.0f);
    ASSERT_TRUE(net.AddCylinder("pipe", 0.02f, 0.3f));
    ASSERT_TRUE(net.AddClosedEnd("pipe", kRightEnd));
    ASSERT_TRUE(net.AddInput("pipe", kLeftEnd, Input::kPressure));
    ASSERT_TRUE(net.AddOutput("pipe", kRightEnd, true));
    net.SetDamping(1.0f);
    EXPECT_EQ(net.Cylinders()[0].ring.Cells(), 78);  // M = 38
    const std::vector<float> y = Impulse(net, 200);
    for (int s = 0; s < 200; ++s) {
        // Out at the closed end after 38 samples (1 + 0.99 reflected); back
        // at the source 38 later, where the pressure source returns it
        // inverted, and at the closed end once more after another 38.
        const float expected = s % 76 == 38 ? 1.99f * std::pow(-0.99f, static_cast<float>(s / 76)) : 0.0f;
        EXPECT_NEAR(y[static_cast<size_t>(s)], expected, 1e-6f) << s;
    }
}

TEST(WaveGuideNetwork, OpenEndInvertsLowsAndPassesHighsOut) {
    struct Case {
        float (*signal)(int);
        float reflected;  // what returns at the end of the run, per unit arriving
    } cases[] = {
        {[](int) { return 1.0f; }, -1.0f},                               // DC: inverted
        {[](int s) { return (s & 1) ? -1.0f : 1.0f; }, 0.0f},           // Nyquist: radiated
    };
    for (const Case& c : cases) {
        Network net(44100.0f);
        ASSERT_TRUE(net.AddCylinder("pipe", 0.01f, 0.3f));
        ASSERT_TRUE(net.AddOpenEnd("pipe", kRightEnd));
        Termination& end = net.Terminations()[0];
        float last = 0.0f;
        for (int s = 0; s < 4000; ++s) {
            end.end.In() = c.signal(s);
            end.Step();
            last = end.end.Out() * c.signal(s);
            net.Advance();
        }
        EXPECT_NEAR(last, c.reflected, 1e-3f);
    }
}

TEST(WaveGuideNetwork, JunctionsScatterByAdmittance) {
    // Three equal branches: a wave of 1 leaves as -1/3 back and 2/3 onwards.
    Network net(44100.0f);
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(net.AddCylinder(name, 0.01f, 1.0f));
    ASSERT_TRUE(net.AddNode({{"a", 0}, {"b", 1}, {"c", 1}}));
    Node& node = net.Nodes()[0];
    EXPECT_EQ(node.kind, Node::kGeneral);
    for (const Branch& b : node.branches) EXPECT_FLOAT_EQ(b.coefficient, 2.0f / 3.0f);
    node.branches[0].end.In() = 1.0f;
    node.Step();
    EXPECT_FLOAT_EQ(node.branches[0].end.Out(), -1.0f / 3.0f);
    EXPECT_FLOAT_EQ(node.branches[1].end.Out(), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(node.branches[2].end.Out(), 2.0f / 3.0f);

    // One branch each side between equal radii: both waves pass unchanged.
    Network pair(44100.0f);
    ASSERT_TRUE(pair.AddCylinder("left", 0.02f, 0.3f));
    ASSERT_TRUE(pair.AddCylinder("right", 0.02f, 0.6f));
    ASSERT_TRUE(pair.AddNode({{"left", 0}, {"right", 1}}));
    ASSERT_TRUE(pair.AddClosedEnd("right", kRightEnd));
    ASSERT_TRUE(pair.AddInput("left", kLeftEnd, Input::kPressure));
    ASSERT_TRUE(pair.AddOutput("right", kRightEnd, false));
    pair.SetDamping(1.0f);
    EXPECT_EQ(pair.Nodes()[0].kind, Node::kTwoBranch);
    EXPECT_EQ(pair.Nodes()[0].k, 0.0f);
    const std::vector<float> y = Impulse(pair, 150);
    for (int s = 0; s < 150; ++s) EXPECT_NEAR(y[static_cast<size_t>(s)], s == 38 + 77 ? 0.99f : 0.0f, 1e-6f) << s;  // 0.6 m: 77
}

TEST(WaveGuideNetwork, InputAtAJunctionDrivesIt) {
    Network net(44100.0f);
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(net.AddCylinder(name, 0.01f, 1.0f));
    ASSERT_TRUE(net.AddNode({{"a", 0}, {"b", 1}, {"c", 1}}));
    ASSERT_TRUE(net.AddInput("a", kRightEnd, Input::kFlow));
    EXPECT_EQ(net.Nodes()[0].drive, Node::kFlow);
    net.Inputs()[0].Step(0.5f);
    net.Nodes()[0].Step();
    for (Branch& b : net.Nodes()[0].branches) EXPECT_FLOAT_EQ(b.end.Out(), -0.5f);  // S − (0 + x)

    EXPECT_FALSE(net.AddOutput("missing", kLeftEnd, true));
    EXPECT_FALSE(net.AddNode({{"a", 0}, {"nowhere", 1}}));
    EXPECT_FALSE(net.AddCylinder("bad", 0.0f, 1.0f));
}

TEST(WaveGuideNetwork, DecayKnobReadsBackWhatWasSet) {
    EXPECT_EQ(Network::DampingFromKnob(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(Network::DampingFromKnob(127.0f), std::sqrt(0.9998f));
    for (int v = 0; v <= 127; ++v) {
        const int32_t back = Network::KnobFromDamping(Network::DampingFromKnob(static_cast<float>(v)));
        // The 0.4999 scale (never quite 1/2) and truncation can lose up to two steps at the top.
        EXPECT_TRUE(back <= v && back >= v - 2) << v << " came back as " << back;
    }
    EXPECT_EQ(Network::KnobFromDamping(std::nanf("")), Network::KnobFromDamping(-2.0f));
}

// A bore "a" | hole "h" | "b" of equal radii (plus more holes when asked).
Network HoledBore(std::vector<std::string> holes = {"h"}) {
    Network net(44100.0f);
    for (size_t i = 0; i <= holes.size(); ++i) EXPECT_TRUE(net.AddCylinder("p" + std::to_string(i), 0.01f, 0.1f));
    for (size_t i = 0; i < holes.size(); ++i) {
        EXPECT_TRUE(net.AddChimney(holes[i], 0.01f, 0.05f));
        const std::string l = "p" + std::to_string(i), r = "p" + std::to_string(i + 1);
        EXPECT_TRUE(net.AddNode({{l.c_str(), 0}, {holes[i].c_str(), 1}, {r.c_str(), 1}}));
    }
    return net;
}

TEST(WaveGuideNetwork, ToneHoleSplitsTheWaveAndACoveredHoleReflectsIt) {
    Network net = HoledBore();
    const Cylinder& hole = net.Cylinders()[2];
    EXPECT_EQ(hole.kind, Cylinder::kChimney);
    EXPECT_EQ(hole.hole_open.Cells(), 14);  // 0.05 m: M = 6
    ASSERT_TRUE(net.AddChimney("tiny", 0.01f, 0.001f));
    EXPECT_EQ(net.FindCylinder("tiny")->hole_covered.Cells(), 4);  // M = 0 still travels one sample
    EXPECT_FALSE(net.AddNode({{"p0", 0}, {"tiny", 1}}));            // a hole needs a pipe on each side

    Node& node = net.Nodes()[0];
    ASSERT_EQ(node.kind, Node::kChimney);
    EXPECT_EQ(node.name, "h");
    struct Case {
        float open, closed, out_open, out_covered;
    } cases[] = {{1.0f, 0.0f, 2.0f / 3.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 2.0f / 3.0f}};
    for (const Case& c : cases) {
        ChimneyJoint& h = node.hole;
        h.open_area = c.open * h.area;
        h.closed_area = c.closed * h.area;
        h.Weigh();
        for (Cylinder& cyl : net.Cylinders()) {
            cyl.ring.Allocate(cyl.ring.Cells());
            if (cyl.kind == Cylinder::kChimney) {
                cyl.hole_open.Allocate(cyl.hole_open.Cells());
                cyl.hole_covered.Allocate(cyl.hole_covered.Cells());
            }
        }
        node.left.In() = 1.0f;  // a unit wave arrives from the pipe before the hole
        node.Step();
        EXPECT_NEAR(node.left.Out(), -1.0f / 3.0f, 1e-6f);
        EXPECT_NEAR(node.right.Out(), 2.0f / 3.0f, 1e-6f);
        EXPECT_NEAR(h.open.Out(), c.out_open, 1e-6f);
        EXPECT_NEAR(h.covered.Out(), c.out_covered, 1e-6f);
        net.Advance();
        node.left.In() = 0.0f;
        for (int s = 1; s < 12; ++s) {
            node.Step();
            net.Advance();
        }
        // Back at the bore after 2M: a covered hole returns 0.99 of it, an open one its radiation.
        if (c.closed > 0.0f) {
            EXPECT_NEAR(h.covered.In(), 0.99f * 2.0f / 3.0f, 1e-6f);
            EXPECT_EQ(h.open.In(), 0.0f);
        } else {
            EXPECT_LT(h.open.In(), 0.0f);  // inverted
            EXPECT_EQ(h.covered.In(), 0.0f);
        }
    }
}

TEST(WaveGuideNetwork, FingeringMovesHolesOverItsSteps) {
    Network net = HoledBore({"h1", "h2", "h3"});
    net.MakeNoteTable();
    net.Notes()[0].names = {"h1"};
    net.Notes()[1].names = {"h2"};
    net.Notes()[2].names = {"nothing"};
    net.Notes()[3].names = {"h3"};
    net.BindNoteChimneys();
    net.SetTransition(1.0f / 128.0f, 4);
    ChimneyJoint& h1 = net.Nodes()[0].hole;
    ChimneyJoint& h2 = net.Nodes()[1].hole;
    ChimneyJoint& h3 = net.Nodes()[2].hole;
    EXPECT_EQ(net.Notes()[2].junctions, std::vector<Node*>{nullptr});

    net.SetNote(1);  // closes h1 over 128 steps of 4 samples
    EXPECT_TRUE(net.Transitioning());
    int samples = 0;
    while (net.Transitioning() && samples < 10000) {
        net.TransitionTick();
        ++samples;
    }
    // The first step in the first sample, the 128th 508 samples later (one
    // more when single-precision sums leave a sliver of the hole open).
    EXPECT_TRUE(samples == 509 || samples == 513) << samples;
    EXPECT_EQ(h1.closed_area, h1.area);
    EXPECT_EQ(h1.w_open, 0.0f);
    EXPECT_EQ(h1.c_closed, h1.scale * h1.area);
    net.SetNote(1);
    EXPECT_FALSE(net.Transitioning());  // the same holes: nothing moves

    // Note 2 covers h2 instead: both move together. Halfway, note 4 reopens
    // h2 and covers h3; the transition ends when h2 is open, and h1, no
    // longer listed, stays where it was.
    net.SetNote(2);
    for (int s = 0; s < 256; ++s) net.TransitionTick();
    EXPECT_NEAR(h1.w_open, 0.5f, 1e-5f);
    EXPECT_NEAR(h2.w_open, 0.5f, 1e-5f);
    net.SetNote(4);
    for (int s = 0; s < 1024; ++s) net.TransitionTick();
    EXPECT_FALSE(net.Transitioning());
    EXPECT_NEAR(h1.w_open, 0.5f, 1e-5f);
    EXPECT_NEAR(h2.w_open, 1.0f, 1e-5f);
    EXPECT_NEAR(h3.w_open, 0.5f, 1e-5f);
    EXPECT_NEAR(h3.w_open + h3.w_closed, 1.0f, 1e-5f);
    net.SetNote(0);  // outside the table: ignored
    EXPECT_EQ(net.CurrentNote(), 4);
}

TEST(Resonator, ContainerBuildsItsDefaultNetworkAndKeepsItsDecay) {
    t_module* m = create_resonator("44100 1024 2 1 box");
    ASSERT_NE(m, nullptr);
    Network& net = NetworkOf(m);
    EXPECT_EQ(net.Cylinders().size(), 2u);
    EXPECT_EQ(net.Terminations().size(), 2u);
    EXPECT_EQ(net.Inputs().size(), 2u);
    EXPECT_EQ(net.Outputs().size(), 1u);
    EXPECT_EQ(net.Cylinders()[1].name, "init2");
    EXPECT_EQ(net.Damping(), 0.8f);

    std::ostringstream out;
    m->save_state(m, out, "  ");
    EXPECT_EQ(out.str(), "   damping_coef 0.8\n");
    std::istringstream same(" damping_coef 0.800005\n}\n");
    m->load_state(m, same);
    EXPECT_EQ(net.Damping(), 0.8f);  // within 1e-5: left alone
    std::istringstream other(" other 3 damping_coef 0.5\n}\n");
    m->load_state(m, other);
    EXPECT_EQ(net.Damping(), 0.5f);
    param_message answer{};
    EXPECT_EQ(m->get_parameter(m, 1, &answer), 0);
    EXPECT_EQ(answer.value.as_int, Network::KnobFromDamping(0.5f));
    EXPECT_EQ(m->get_parameter(m, 2, &answer), 1);
    module_free(m);

    EXPECT_EQ(create_resonator("44100 1024 -1 1 box"), nullptr);
}

}  // namespace

}  // namespace wave_guide_test
