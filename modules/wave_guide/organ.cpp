/*
 * Renders an organ as a bank of separate cylinders, one sounding at a time, driven at its left end
 * by a jet. At creation the network is built first and a voice is then worked out for each note,
 * since the voice needs the section of the pipe bound to that note. While rendering, the pitch
 * input picks the note, and a change replaces the pipe, its two ends and the levels held in
 * WindState. Each frame then runs the jet, the open end and the pipe's ring, in that order, and
 * the output is taken from the pressure the jet step reports.
 */
#include "modules/wave_guide/organ.h"

#include <cmath>
#include <string>

#include "modular/module.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/wave_guide/flute_resonator.h"

namespace qvn::wave_guide {
namespace {

// The notes that have a pipe of their own. Both ends are inclusive, and notes outside are clamped
// to them when pipes are assigned.
constexpr int32_t kFirstPipe = 36, kLastPipe = 96;

// One pipe and the voicing of its note.
struct OrganPipe {
    int32_t note;
    float radius, length;  // m
    // gain multiplies the blowing pressure before the jet, output_scale the mouth pressure after
    // it. They move in opposite directions up the table: 5 and 0.15 at note 36, 1613 and 0.000357
    // at note 96.
    float gain, output_scale;
    float w, w_d, delta_d;  // jet width, flue-to-labium distance, jet-drive distance (m)
};

// Rows are found by their note field, not by position, but every note in the range needs a row:
// one without would still have a clamped pipe name and no cylinder behind it.
constexpr OrganPipe kPipes[] = {
    {36, 0.024f, 2.45f, 5.0f, 0.15f, 0.028024f, 0.00585f, 0.008504f},
    {37, 0.023f, 2.33f, 5.43f, 0.126722f, 0.026181f, 0.006291f, 0.00811f},
    {38, 0.023f, 2.17f, 5.9f, 0.126269f, 0.021882f, 0.005157f, 0.008661f},
    {39, 0.023f, 2.05f, 8.0f, 0.092f, 0.024031f, 0.006417f, 0.008425f},
    {40, 0.023f, 1.92f, 6.4f, 0.09039f, 0.026181f, 0.006039f, 0.007638f},
    {41, 0.022f, 1.82f, 7.9f, 0.090222f, 0.024646f, 0.006165f, 0.00811f},
    {42, 0.022f, 1.72f, 9.429996f, 0.052182f, 0.028945f, 0.006165f, 0.007953f},
    {43, 0.021f, 1.6f, 9.49999f, 0.045393f, 0.027409f, 0.005283f, 0.007402f},
    {44, 0.021f, 1.5f, 12.0f, 0.045077f, 0.022496f, 0.005283f, 0.008189f},
    {45, 0.02f, 1.42f, 12.6f, 0.040873f, 0.024646f, 0.005031f, 0.008504f},
    {46, 0.0198f, 1.34f, 11.35098f, 0.02544f, 0.029559f, 0.004843f, 0.008189f},
    {47, 0.0188f, 1.27f, 13.0f, 0.047385f, 0.028024f, 0.006291f, 0.005827f},
    {48, 0.0178f, 1.17f, 13.79999f, 0.04f, 0.022496f, 0.004843f, 0.005669f},
    {49, 0.0097f, 1.13f, 12.0f, 0.025667f, 0.010213f, 0.004024f, 0.005669f},
    {50, 0.0096f, 1.07f, 14.0f, 0.01564f, 0.010827f, 0.004024f, 0.006693f},
    {51, 0.0095f, 1.01f, 14.19999f, 0.020184f, 0.011748f, 0.00415f, 0.006693f},
    {52, 0.0094f, 0.95f, 16.25999f, 0.0148f, 0.01052f, 0.003835f, 0.005669f},
    {53, 0.0093f, 0.9f, 17.20999f, 0.01558f, 0.012976f, 0.003457f, 0.005669f},
    {54, 0.0092f, 0.85f, 18.7f, 0.014143f, 0.014512f, 0.003646f, 0.005669f},
    {55, 0.0091f, 0.8f, 20.1f, 0.0122f, 0.014205f, 0.003583f, 0.005669f},
    {56, 0.009f, 0.75f, 24.0f, 0.010247f, 0.012669f, 0.003961f, 0.005669f},
    {57, 0.0089f, 0.71f, 25.0f, 0.01f, 0.014819f, 0.003709f, 0.005669f},
    {58, 0.0088f, 0.67f, 29.0f, 0.00817f, 0.016047f, 0.003709f, 0.005669f},
    {59, 0.00875f, 0.63f, 33.0f, 0.00704f, 0.013591f, 0.003835f, 0.005827f},
    {60, 0.00877f, 0.59f, 34.66999f, 0.01f, 0.013591f, 0.004024f, 0.004f},
    {61, 0.00866f, 0.55f, 45.0f, 0.009008f, 0.011748f, 0.004276f, 0.004f},
    {62, 0.00855f, 0.51f, 44.0f, 0.01f, 0.011748f, 0.004024f, 0.004f},
    {63, 0.00844f, 0.47f, 45.0f, 0.01f, 0.011134f, 0.003646f, 0.004f},
    {64, 0.00833f, 0.44f, 58.0f, 0.007f, 0.010213f, 0.00352f, 0.004f},
    {65, 0.00822f, 0.41f, 69.0f, 0.007646f, 0.008984f, 0.003835f, 0.004f},
    {66, 0.00811f, 0.38f, 59.09999f, 0.009646f, 0.009598f, 0.003583f, 0.004f},
    {67, 0.008f, 0.36f, 75.79999f, 0.008646f, 0.009905f, 0.003583f, 0.004f},
    {68, 0.00789f, 0.33f, 78.7f, 0.003236f, 0.009598f, 0.003016f, 0.004f},
    {69, 0.00778f, 0.32f, 84.29999f, 0.004598f, 0.011748f, 0.003331f, 0.004f},
    {70, 0.00767f, 0.3f, 80.79999f, 0.004f, 0.012055f, 0.003268f, 0.004f},
    {71, 0.00756f, 0.29f, 87.7f, 0.003004f, 0.014512f, 0.003268f, 0.004f},
    {72, 0.0075f, 0.28f, 109.0f, 0.002833f, 0.015126f, 0.003142f, 0.004f},
    {73, 0.00745f, 0.26f, 120.0f, 0.002698f, 0.014819f, 0.00352f, 0.004f},
    {74, 0.0074f, 0.24f, 131.0f, 0.002111f, 0.013591f, 0.003142f, 0.004f},
    {75, 0.00735f, 0.22f, 141.0f, 0.002053f, 0.014205f, 0.003772f, 0.004f},
    {76, 0.00735f, 0.2f, 169.0f, 0.002052f, 0.010827f, 0.003016f, 0.004f},
    {77, 0.0073f, 0.19f, 193.0f, 0.001823f, 0.012976f, 0.002701f, 0.004f},
    {78, 0.00725f, 0.18f, 246.0f, 0.001813f, 0.012055f, 0.003457f, 0.004f},
    {79, 0.0072f, 0.17f, 275.0f, 0.00173f, 0.011134f, 0.003268f, 0.004f},
    {80, 0.00715f, 0.16f, 266.0f, 0.001743f, 0.015126f, 0.004213f, 0.004f},
    {81, 0.0071f, 0.15f, 299.0f, 0.001571f, 0.013898f, 0.003394f, 0.004f},
    {82, 0.00705f, 0.14f, 272.0f, 0.001671f, 0.013591f, 0.002953f, 0.004f},
    {83, 0.0071f, 0.13f, 399.0f, 0.001046f, 0.012055f, 0.003268f, 0.004f},
    {84, 0.007f, 0.12f, 396.0f, 0.001175f, 0.013591f, 0.00289f, 0.00378f},
    {85, 0.00695f, 0.11f, 543.0f, 0.000813f, 0.012055f, 0.003142f, 0.005197f},
    {86, 0.0069f, 0.1f, 548.0f, 0.000908f, 0.008984f, 0.002764f, 0.003543f},
    {87, 0.00685f, 0.09f, 555.0f, 0.000889f, 0.008984f, 0.002449f, 0.005669f},
    {88, 0.0068f, 0.08f, 575.0f, 0.001279f, 0.01574f, 0.00415f, 0.004252f},
    {89, 0.0068f, 0.08f, 742.0f, 0.00097f, 0.009905f, 0.003268f, 0.004252f},
    {90, 0.0067f, 0.08f, 823.0f, 0.000804f, 0.013591f, 0.003394f, 0.004567f},
    {91, 0.00675f, 0.08f, 924.0f, 0.000614f, 0.018504f, 0.003709f, 0.004567f},
    {92, 0.0066f, 0.07f, 1156.0f, 0.000604f, 0.008063f, 0.003583f, 0.005039f},
    {93, 0.00655f, 0.07f, 1300.0f, 0.000355f, 0.011441f, 0.004024f, 0.005039f},
    {94, 0.0065f, 0.06f, 1450.0f, 0.000369f, 0.008984f, 0.003583f, 0.005512f},
    {95, 0.0064f, 0.06f, 1600.0f, 0.000361f, 0.011748f, 0.003583f, 0.005669f},
    {96, 0.0063f, 0.06f, 1613.0f, 0.000357f, 0.016968f, 0.003457f, 0.003858f},
};
// 96 - 36 + 1 = 61 rows. This catches a missing or extra row, but not a repeated or mistyped note
// number.
static_assert(sizeof kPipes / sizeof kPipes[0] == kLastPipe - kFirstPipe + 1);

// The name is the link between a cylinder, its open end, the note table and the ports, so all of
// them must build it here; note 36 gives "tube_36".
std::string PipeName(int32_t note) { return "tube_" + std::to_string(note); }

// Cylinders come first because every later step refers to them by name. Any failed step returns
// false and gives up the whole build.
bool BuildOrganNetwork(Network& net) {
    for (const OrganPipe& p : kPipes)
        if (!net.AddCylinder(PipeName(p.note), p.radius, p.length)) return false;
    for (const OrganPipe& p : kPipes)
        if (!net.AddOpenEnd(PipeName(p.note), kRightEnd)) return false;
    net.MakeNoteTable();
    for (int32_t n = 1; n <= Network::kNotes; ++n) {
        // Clamping gives every note a pipe: note 20 is bound to tube_36 and note 100 to tube_96.
        // Their voices have no gain of their own, see create_organ.
        const int32_t pipe = n < kFirstPipe ? kFirstPipe : n > kLastPipe ? kLastPipe : n;
        net.Notes()[static_cast<size_t>(n - 1)].names.push_back(PipeName(pipe));
    }
    // The input only tells the mouth its pipe section.
    if (!net.AddInput(PipeName(kFirstPipe), kLeftEnd, Input::kPressure) ||
        !net.AddOutput(PipeName(kFirstPipe), kRightEnd, true))
        return false;
    net.BindNotePipes();
    // SelectNote and create_organ follow these pointers without testing them, so a note left
    // unbound has to fail the build here.
    for (const NoteEntry& e : net.Notes())
        if (!e.pipe || !e.pipe_end) return false;
    return true;
}

// A note change: its pipe and the jet start from silence with the note's voicing.
void SelectNote(WindState& s, int32_t note) {
    // The tables are indexed by note - 1, so note must lie in 1 to Network::kNotes. The network's
    // current note is updated too, which keeps OrganProcess from selecting the same note again on
    // the next frame.
    Network& net = s.net;
    net.SetNote(note);
    const NoteEntry& e = net.Notes()[static_cast<size_t>(note - 1)];
    s.pipe = e.pipe;
    s.pipe_end = e.pipe_end;
    // The ring may still hold waves from the last time this pipe sounded; they would be heard at
    // the start of the new note.
    s.pipe->ring.Clear();
    s.mouth = s.pipe->EndAt(kLeftEnd);
    // The open end keeps its own filter memory apart from the ring, so it has to be cleared
    // separately.
    s.pipe_end->x1 = s.pipe_end->y1 = 0.0f;
    const WindState::Voice& v = s.voices[static_cast<size_t>(note - 1)];
    s.gain = v.gain;
    s.output_scale = v.output_scale;
    s.jet.LoadNote(v.mouth);
}

void OrganProcess(t_module* m, int32_t frames) {
    WindBlock io;
    if (!WindBlockOf(m, frames, io)) return;
    WindState& s = WindOf(m);
    const float gain = s.gain;  // a new note's gain waits for the next block
    // The gate is read at the first frame only, so a gate change inside a block takes effect at
    // the next one. Pitch and pressure are followed frame by frame.
    s.jet.BeginBlock(io.gate[0] != 0.0f);
    for (int32_t f = 0; f < frames; ++f) {
        const int32_t note = WindNoteOf(io.pitch[f]);
        if (note != s.net.CurrentNote()) SelectNote(s, note);
        // A pressure that is not finite counts as no blowing. Let through, it would enter the
        // pipe's feedback and keep circulating there.
        const float blow = std::isfinite(io.pressure[f]) ? io.pressure[f] * gain : 0.0f;
        float p_m = 0.0f;
        // The jet takes the wave arriving at the mouth and supplies the one sent back into the
        // pipe. Both ends must have done their work on the current positions before the ring
        // advances below.
        s.mouth.Out() = s.jet.Step(blow, s.mouth.In(), 0.92f, f, p_m);
        s.pipe_end->Step();
        s.pipe->ring.Advance();
        io.out[f] = p_m * s.output_scale;
    }
}

}  // namespace
}  // namespace qvn::wave_guide

using namespace qvn::wave_guide;

// The geometry set here is the common base; the jet width and the two distances are replaced note
// by note through MouthFor. The voices are computed for the jet's present sample rate and would
// have to be recomputed for another.
t_module* create_organ(const char* construction) {
    JetDrive::Geometry g;
    g.canal_length = 0.098031f;
    g.canal_height = 0.002f;
    g.flue_labium_dist = 0.003331f;
    g.jet_width = 0.012362f;
    g.constriction_end_correction = 0.0089f;
    g.jet_ampli = 0.8614f;
    g.b_constant = 0.45f;
    g.vortex_ampli = 0.47244f;
    g.noise_ampli = 1.181f;
    t_module* m = NewWindInstrument("create_organ", OrganType::kTypeKey, construction, g,
                                    {0.04f, 0.002f, 10.0f, 2.5f, 120.0f}, true, BuildOrganNetwork, OrganProcess);
    if (!m) return nullptr;
    WindState& s = WindOf(m);
    for (int32_t n = 1; n <= Network::kNotes; ++n) {
        // Stays null for notes outside 36 to 96. Those get gain 0, so although note 30 is bound to
        // tube_36, its blowing pressure reaches the jet as 0.
        const OrganPipe* voiced = nullptr;
        for (const OrganPipe& p : kPipes)
            if (p.note == n) voiced = &p;
        const Cylinder& pipe = *s.net.Notes()[static_cast<size_t>(n - 1)].pipe;
        // Cross-section of the bound pipe in square metres: radius 0.024 gives about 0.00181.
        // Clamped notes use the section of the end pipe they share.
        const float section = 3.1415927f * pipe.radius[0] * pipe.radius[0];
        WindState::Voice& v = s.voices[static_cast<size_t>(n - 1)];
        v.gain = voiced ? voiced->gain : 0.0f;
        v.output_scale = voiced ? voiced->output_scale : 0.004f;
        v.mouth = JetDrive::MouthFor(g, voiced ? voiced->w : 0.013f, voiced ? voiced->w_d : 0.004f,
                                     voiced ? voiced->delta_d : 0.004f, section, s.jet.Rate());
    }
    return m;
}
