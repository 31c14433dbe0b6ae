/*
 * Plays a blown flute as a wave guide and supplies the message, state and construction callbacks
 * that WindState instruments share. create_flute_resonator has NewWindInstrument build the pipe
 * network and the jet, then fills one voice per note. For each sample FluteProcess picks the note,
 * lets the jet turn the wave arriving at the mouth into the one leaving it, and moves the network
 * on. Messages and loaded state both write the jet's one geometry, then call the update that
 * belongs to the changed field, where there is one.
 */
#include "modules/wave_guide/flute_resonator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "platform/os.h"

namespace qvn::wave_guide {
namespace {

constexpr double kStep = 0.007874;  // the messages' unit: a double, not 1/127

// One state key: its name and where it lives in the geometry.
struct StateKey {
    const char* name;
    float JetDrive::Geometry::*field;
};

// Saving and loading both walk this table, so a new entry is written and read back at once. A
// field with derived values needs a line in MarksOf as well. The names are the saved text and are
// matched exactly, including case, so renaming one makes older states lose that value.
constexpr StateKey kKeys[] = {
    {"canal_length", &JetDrive::Geometry::canal_length},
    {"canal_height", &JetDrive::Geometry::canal_height},
    {"delta_d", &JetDrive::Geometry::delta_d},
    {"flue_labium_dist", &JetDrive::Geometry::flue_labium_dist},
    {"jet_width", &JetDrive::Geometry::jet_width},
    {"constriction_end_correction", &JetDrive::Geometry::constriction_end_correction},
    {"mouth_end_correction", &JetDrive::Geometry::mouth_end_correction},
    {"labium_position", &JetDrive::Geometry::labium_position},
    {"convection_factor", &JetDrive::Geometry::convection_factor},
    {"jet_ampli_cst", &JetDrive::Geometry::jet_ampli},
    {"b_constant", &JetDrive::Geometry::b_constant},
    {"vortex_ampli", &JetDrive::Geometry::vortex_ampli},
    {"noise_ampli", &JetDrive::Geometry::noise_ampli},
    {"St_max_noise", &JetDrive::Geometry::st_max_noise},
    {"delta_jet_filter", &JetDrive::Geometry::delta_jet_filter},
};

// The recomputations a state key asks for.
enum Mark : unsigned {
    // One bit per recomputation, so marks from several keys can be or-ed together and each
    // recomputation runs once per load.
    kInertia = 1, kVortex = 2, kNoise = 4, kProfile = 8, kJetDrive = 16, kMouth = 32, kConvection = 64,
};

// Gives the marks for one key; flute_resonator_read_state collects them over the whole text before
// acting. A key that returns 0 still changes the geometry, which is why the reader also compares
// the bytes.
unsigned MarksOf(const std::string& key) {
    if (key == "canal_length") return kInertia;
    if (key == "canal_height") return kNoise | kProfile;
    if (key == "delta_d") return kJetDrive;
    if (key == "flue_labium_dist") return kMouth;
    if (key == "jet_width") return kMouth | kProfile;
    if (key == "constriction_end_correction") return kMouth;
    if (key == "convection_factor") return kConvection;
    if (key == "b_constant") return kProfile;
    if (key == "vortex_ampli") return kVortex;
    if (key == "noise_ampli" || key == "St_max_noise") return kNoise;
    return 0;  // labium, jet amplitude, mouth end correction, delta_jet_filter: the value only
}

// The flute's bore, holes and fingering.
constexpr float kBoreRadius = 0.008176f;
// The sections run from the mouth to the open end and add up to 0.65. Entry k-1 belongs to tube_k.
constexpr float kSectionLengths[13] = {0.25f, 0.02f, 0.02f, 0.02f, 0.03f, 0.03f, 0.03f,
                                       0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f};
constexpr float kHoleLength = 0.008f;
// Entry k-1 belongs to chimney_k, which sits between tube_k and tube_k+1; chimney_1 is therefore
// the hole nearest the mouth.
constexpr float kHoleRadii[12] = {0.0034f, 0.0032f, 0.003f,  0.0026f, 0.0027f, 0.0028f,
                                  0.0028f, 0.0026f, 0.0026f, 0.0023f, 0.0026f, 0.0031f};
// This is the area of the bore above, rounded: pi × 0.008176² is about 0.00021. Change it together
// with kBoreRadius.
constexpr float kFluteSection = 0.00021f;  // the pipe section the note voicings are given

// One row of the fingering chart. The gain multiplies the blowing pressure, and delta_d replaces
// the default geometry's value when the note's mouth is computed.
struct FluteNote {
    int32_t note;
    float gain, delta_d;
    uint16_t closed;  // bit k-1: chimney k covered
};

// Sets the bits of chimneys first to last, both included: Holes(1, 3) is 0b111, and Holes(1, 12)
// is 0x0FFF, the full set.
constexpr uint16_t Holes(int first, int last) {
    uint16_t bits = 0;
    for (int k = first; k <= last; ++k) bits = static_cast<uint16_t>(bits | (1u << (k - 1)));
    return bits;
}
constexpr uint16_t Hole(int k) { return static_cast<uint16_t>(1u << (k - 1)); }

// From 60 to 72 the holes open one by one from the far end, so the sounding pipe gets shorter; 73
// starts again with eleven covered. From 87 on some notes leave gaps in the row: 87 covers 1 to 4
// and 6, bits 0x2F. Note numbers count from 1 and must stay within the note table.
constexpr FluteNote kFluteNotes[] = {
    {60, 20.99997f, 0.004f, Holes(1, 12)},
    {61, 27.0f, 0.004f, Holes(1, 11)},
    {62, 30.7f, 0.004f, Holes(1, 10)},
    {63, 30.0f, 0.004f, Holes(1, 9)},
    {64, 31.75f, 0.004f, Holes(1, 8)},
    {65, 37.63999f, 0.004f, Holes(1, 7)},
    {66, 45.51999f, 0.004f, Holes(1, 6)},
    {67, 49.0f, 0.004f, Holes(1, 5)},
    {68, 60.39999f, 0.004f, Holes(1, 4)},
    {69, 72.0f, 0.004f, Holes(1, 3)},
    {70, 71.0f, 0.004f, Holes(1, 2)},
    {71, 81.56f, 0.004f, Holes(1, 1)},
    {72, 98.70998f, 0.004f, 0},
    {73, 79.5f, 0.004f, Holes(1, 11)},
    {74, 82.5f, 0.004f, Holes(1, 10)},
    {75, 105.0f, 0.004f, Holes(1, 9)},
    {76, 104.0f, 0.004f, Holes(1, 8)},
    {77, 130.0f, 0.004f, Holes(1, 7)},
    {78, 131.6f, 0.004f, Holes(1, 6)},
    {79, 155.0f, 0.004f, Holes(1, 5)},
    {80, 175.0f, 0.004f, Holes(1, 4)},
    {81, 185.8f, 0.004f, Holes(1, 3)},
    {82, 200.0f, 0.004f, Holes(1, 2)},
    {83, 200.4f, 0.004f, Holes(1, 1)},
    {84, 225.0f, 0.004f, 0},
    {85, 267.0f, 0.004f, Holes(1, 11)},
    {86, 371.6f, 0.003543f, Holes(1, 10)},
    {87, 330.0f, 0.002992f, static_cast<uint16_t>(Holes(1, 4) | Hole(6))},
    {88, 366.0f, 0.002992f, Holes(1, 3)},
    {89, 560.0f, 0.003543f, Holes(1, 2)},
    {90, 541.6f, 0.003543f, static_cast<uint16_t>(Hole(1) | Holes(3, 8) | Hole(10) | Hole(11))},
    {91, 491.0f, 0.003858f, static_cast<uint16_t>(Holes(4, 8) | Hole(10) | Hole(11))},
};

// Lays out the flute by name: tubes and chimneys first, then the junctions and ends that refer to
// them. Returns false as soon as one part cannot be added, and NewWindInstrument's setup then
// fails as well.
bool BuildFluteNetwork(Network& net) {
    for (int k = 1; k <= 13; ++k)
        if (!net.AddCylinder("tube_" + std::to_string(k), kBoreRadius, kSectionLengths[k - 1])) return false;
    for (int k = 1; k <= 12; ++k)
        if (!net.AddChimney("chimney_" + std::to_string(k), kHoleRadii[k - 1], kHoleLength)) return false;
    // Junction k joins end 0 of tube_k, end 1 of the chimney and end 1 of tube_k+1, which chains
    // the 13 tubes into one bore.
    for (int k = 1; k <= 12; ++k) {
        const std::string before = "tube_" + std::to_string(k), hole = "chimney_" + std::to_string(k),
                          after = "tube_" + std::to_string(k + 1);
        if (!net.AddNode({{before.c_str(), 0}, {hole.c_str(), 1}, {after.c_str(), 1}})) return false;
    }
    if (!net.AddOpenEnd("tube_13", kRightEnd)) return false;
    net.MakeNoteTable();
    // The note table has to exist before names go into it, and the names have to be in before
    // BindNoteChimneys runs. Notes without a row keep an empty list.
    for (const FluteNote& n : kFluteNotes)
        for (int k = 1; k <= 12; ++k)
            if (n.closed & Hole(k)) net.Notes()[static_cast<size_t>(n.note - 1)].names.push_back("chimney_" + std::to_string(k));
    if (!net.AddInput("tube_1", kLeftEnd, Input::kPressure) || !net.AddOutput("tube_1", kLeftEnd, true)) return false;
    net.BindNoteChimneys();
    // 128 steps of 1/128 of a hole, one every 4 samples: 512 samples from open to covered.
    net.SetTransition(0.0078125f, 4);
    return true;
}

// Runs one block. The gain is read once before the loop, so a note change inside the block alters
// the fingering and jet drive at once but the blowing strength only in the next block.
void FluteProcess(t_module* m, int32_t frames) {
    WindBlock io;
    if (!WindBlockOf(m, frames, io)) return;
    WindState& s = WindOf(m);
    Network& net = s.net;
    const float gain = s.gain;  // a new note's gain waits for the next block
    s.jet.BeginBlock(io.gate[0] != 0.0f);
    for (int32_t f = 0; f < frames; ++f) {
        const int32_t note = WindNoteOf(io.pitch[f]);
        // Only a change of note does any work here. WindNoteOf returns 1 to kNotes, so note - 1 is
        // a valid index into the voices.
        if (note != net.CurrentNote()) {
            const WindState::Voice& v = s.voices[static_cast<size_t>(note - 1)];
            s.gain = v.gain;
            net.SetNote(note);
            s.jet.SetJetDrive(v.mouth.c_jd);
        }
        // Called for every sample, not just at a note change, because the holes move gradually
        // over many samples.
        net.TransitionTick();
        // A NaN or infinite pressure counts as no blowing; once inside the feedback loop of the
        // pipe it would keep circulating.
        const float blow = std::isfinite(io.pressure[f]) ? io.pressure[f] * gain : 0.0f;
        float p_m = 0.0f;
        // Closes the loop at the left end of the pipe: the jet reads the wave coming back to the
        // mouth, and its result is the wave sent in. The mouth pressure lands in p_m, which
        // becomes the output.
        s.mouth.Out() = s.jet.Step(blow, s.mouth.In(), 0.98f, f, p_m);
        // Junctions and ends take their step before Advance, so the network moves on only when the
        // outgoing waves of this sample are in place.
        for (Node& n : net.Nodes()) n.Step();
        for (Termination& t : net.Terminations()) t.Step();
        net.Advance();
        io.out[f] = p_m * s.output_scale;
    }
}

}  // namespace

WindState& WindOf(t_module* m) noexcept { return *module_state_as<WindState>(m); }

// Adding 60.5 and cutting off the fraction rounds to the nearest semitone: a pitch of 1/12 gives
// 61.5 and so note 61. The limits are applied while the number is still a double, because
// converting an out-of-range value to int32_t is undefined. A pitch that is not finite plays note
// 60.
int32_t WindNoteOf(float pitch) noexcept {
    const double n = std::isfinite(pitch) ? static_cast<double>(pitch) * 12.0 + 60.5 : 60.5;
    return static_cast<int32_t>(std::clamp(n, 1.0, static_cast<double>(Network::kNotes)));
}

// Fills the block even when it returns false, so the caller must test the result before using a
// pointer.
bool WindBlockOf(t_module* m, int32_t frames, WindBlock& block) noexcept {
    block = {module_input_buffer(m, 1), module_input_buffer(m, 2), module_input_buffer(m, 3),
             module_output_buffer(m, 1)};
    return block.gate && block.pressure && block.pitch && block.out && frames > 0;
}

// The setup steps depend on each other: the network needs its sample rate before build lays out
// the pipe, and build must add at least one input because the first one becomes the mouth. That
// input's impedance z then gives the section, 412.24802 / z, for the jet. The lambda refers to
// locals of this call and must not outlive it.
t_module* NewWindInstrument(const char* factory, const char* type_key, const char* construction,
                            const JetDrive::Geometry& g, const WindState::Ranges& ranges, bool organ,
                            bool (*build)(Network&), void (*process)(t_module*, int32_t)) {
    ConstructionText text;
    if (!read_construction_text(factory, construction, 0, true, text)) return nullptr;
    return qvn::NewRecord<WindState>({.factory = factory,
                                      .type_key = type_key,
                                      .inputs = 3,
                                      .outputs = 1,
                                      .name = text.name,
                                      .callbacks = {.process = process,
                                                    .set_parameter = flute_resonator_set_parameter,
                                                    .save_state = flute_resonator_write_state,
                                                    .load_state = flute_resonator_read_state,
                                                    .get_parameter = flute_resonator_get_parameter}},
                                     qvn::SetUp{[&](WindState& s) {
                                         s.jet.Seed(seed_from_name(text.name));
                                         s.ranges = ranges;
                                         s.organ = organ;
                                         s.net.SetSampleRate(text.sample_rate);
                                         if (!build(s.net)) return false;
                                         const Input& mouth = s.net.Inputs().front();
                                         s.mouth = mouth.end;
                                         return s.jet.Build(text.sample_rate, g, 412.24802f / mouth.z, organ);
                                     }});
}

// Turns a control value into a geometry field and recomputes what hangs on it. A missing message,
// a value that is not finite and an unlisted id change nothing, and the result is 0 in every case.
int32_t flute_resonator_set_parameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const float value = record_message_value(msg);
    if (!std::isfinite(value)) return 0;
    // Id 0 would take a 0..127 control value as the sample rate: the rate
    // comes from the construction only.
    WindState& s = WindOf(m);
    JetDrive& jet = s.jet;
    JetDrive::Geometry& g = jet.Shape();
    const WindState::Ranges& r = s.ranges;
    const float v = std::clamp(value, 0.0f, 127.0f);
    // c runs from 0 to 0.999998. d is one step higher, 0.007874 to 1.007872, so a field scaled by
    // d does not reach zero at control value 0.
    const double c = static_cast<double>(v) * kStep, d = c + kStep;
    switch (msg->param_id) {
        case 1:
            g.vortex_ampli = static_cast<float>(r.a_v_max * c);
            jet.UpdateVortex();
            break;
        case 2:
            g.noise_ampli = static_cast<float>(r.a_n_max * c);
            jet.UpdateNoise();
            break;
        case 3:
            // Control value 0 gives about 0.0112 and 127 about 0.1612.
            g.canal_length = static_cast<float>(0.01 + 0.15 * d);
            jet.UpdateInertia();
            break;
        case 4:
            // 0.015625 is 1/64, so 0 puts the labium at -y_range, 64 at the centre and 127 at
            // 0.984375 of y_range.
            g.labium_position = s.ranges.y_range * (v * 0.015625f - 1.0f);
            break;
        case 7:
            // This sets the drive for the note now sounding; the next note change in FluteProcess
            // calls SetJetDrive with the value voiced for that note.
            g.delta_d = static_cast<float>(0.01 * d);
            jet.UpdateJetDrive();
            break;
        case 9:
            if (v == 0.0f) break;  // 0 leaves the jet width alone
            g.jet_width = static_cast<float>(0.001 + (r.w_max - 0.001) * c);
            jet.UpdateMouth();
            break;
        case 11:
            // The extra step in d offsets the truncation on reading: 64 stores a_j_max × 0.51181,
            // which reads back as 64.99987 and is answered as 64.
            g.jet_ampli = static_cast<float>(r.a_j_max * d);
            break;
        case 12:
            // Spans 0.001 to 0.009, the same limits flute_resonator_read_state puts on this field.
            g.flue_labium_dist = static_cast<float>(0.001 + (0.009 - 0.001) * c);
            jet.UpdateMouth();
            break;
        default:
            break;
    }
    return 0;
}

// Works out a control value from the current geometry, so it also reflects a loaded state. Ids 13
// and 14 answer 0. An unknown id returns 1 and sets the answer to 0 if there is one; a known id
// without an out returns 0.
int32_t flute_resonator_get_parameter(t_module* m, int32_t id, param_message* out) {
    WindState& s = WindOf(m);
    const JetDrive::Geometry& g = s.jet.Shape();
    const WindState::Ranges& r = s.ranges;
    double a = 0.0;
    switch (id) {
        case 1: a = g.vortex_ampli / r.a_v_max; break;
        case 2: a = g.noise_ampli / r.a_n_max; break;
        case 3: a = g.canal_length / 0.15; break;
        case 7: a = g.delta_d / 0.01; break;
        case 9: a = (g.jet_width - 0.001) / (r.w_max - 0.001); break;
        case 11: a = g.jet_ampli / r.a_j_max; break;
        case 12: a = (g.flue_labium_dist - 0.001) / (0.009 - 0.001); break;
        case 4: {
            if (!out) return 0;
            const int32_t at = record_truncate(static_cast<double>(g.labium_position) * 64.0 / r.y_range, -1000000, 1000000);
            return record_answer(m, id, at + 63, out);
        }
        case 13:
        case 14: break;
        default:
            if (out) out->value.as_int = 0;
            return 1;
    }
    if (!out) return 0;
    return record_answer(m, id, record_truncate(static_cast<double>(static_cast<float>(a)) * 127.0, -1000000, 1000000),
                         out);
}

// Writes the geometry only. The y_range is not saved; the reader derives it from canal_height.
int32_t flute_resonator_write_state(t_module* m, std::ostream& out, const char* indent) {
    const JetDrive::Geometry& g = WindOf(m).jet.Shape();
    for (const StateKey& k : kKeys) record_write_float(out, indent, k.name, 0, g.*k.field);
    return 0;
}

// Collects all changes in a copy and touches the running jet only once the complete geometry has
// been accepted, so a refused text leaves the sound as it was.
int32_t flute_resonator_read_state(t_module* m, std::istream& in) {
    WindState& s = WindOf(m);
    JetDrive& jet = s.jet;
    JetDrive::Geometry g = jet.Shape();
    float y_range = s.ranges.y_range;
    unsigned marks = 0;
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        for (const StateKey& k : kKeys) {
            if (key != k.name) continue;
            float v = record_parse_float(word);
            if (key == "flue_labium_dist") v = std::clamp(v, 0.001f, 0.009f);
            // The test is relative: a field of 0.004 ignores differences up to 0.00000004, which
            // is text rounding. Written as a negated comparison, it also drops NaN, since every
            // comparison with NaN is false.
            float& field = g.*k.field;
            // Only a real change: a value written and read back is left alone.
            if (!(std::fabs(v - field) > 1e-5f * std::fabs(field))) return;
            // A zero for this key is skipped and the present value stays.
            if (key == "delta_jet_filter" && v == 0.0f) return;
            field = v;
            // The labium's reach is half the channel height, so messages for id 4 scale to the new
            // channel after the load.
            if (key == "canal_height") y_range = v / 2.0f;
            marks |= MarksOf(key);
            return;
        }
    });
    // The byte comparison catches keys without a mark, such as labium_position.
    if (marks != 0 || std::memcmp(&g, &jet.Shape(), sizeof g) != 0) {
        if (!jet.Accepts(g)) {
            qvn::os::SayProblem(
                "ERROR flute_resonator_read_state: the mouth geometry of \"%s\" is unusable; kept as it was\n",
                m->instance_name ? m->instance_name : "");
        } else {
            // Kept for the catch below, which puts this geometry back if an update throws.
            const JetDrive::Geometry before = jet.Shape();
            // The new geometry must be in place before the updates, which take no arguments and
            // work from the jet's own shape.
            jet.Shape() = g;
            s.ranges.y_range = y_range;
            try {
                if (marks & kInertia) jet.UpdateInertia();
                if (marks & kNoise) jet.UpdateNoise();
                if (marks & kProfile) jet.RebuildProfile();
                if (marks & kJetDrive) jet.UpdateJetDrive();
                if (marks & kMouth) jet.UpdateMouth();
                if (marks & kVortex) jet.UpdateVortex();
                if (marks & kConvection) jet.RebuildConvection();
            } catch (...) {
                qvn::os::SayProblem("ERROR flute_resonator_read_state: no memory for the jet tables; geometry kept\n");
                jet.Shape() = before;
            }
        }
    }
    // Reached on every path, whether the geometry was changed, refused or already the same.
    for (int32_t id : {1, 2, 3, 4, 7, 11, 13, 14, 12, 9}) record_post(m, id);
    return 0;
}

}  // namespace qvn::wave_guide

using namespace qvn::wave_guide;

// Builds the flute, then voices each note of the table once from the default geometry. A note
// without a row keeps gain 0 and the default delta_d, so it is silent but still has a valid mouth.
t_module* create_flute_resonator(const char* construction) {
    const JetDrive::Geometry g;  // the flute's defaults
    t_module* m = NewWindInstrument("create_flute_resonator", FluteResonatorType::kTypeKey, construction, g,
                                    {0.05f, 0.001f, 5.0f, 5.0f, 10.0f}, false, BuildFluteNetwork, FluteProcess);
    if (!m) return nullptr;
    WindState& s = WindOf(m);
    s.output_scale = 0.01f;
    for (int32_t n = 1; n <= Network::kNotes; ++n) {
        WindState::Voice& v = s.voices[static_cast<size_t>(n - 1)];
        float delta_d = g.delta_d;
        for (const FluteNote& f : kFluteNotes)
            if (f.note == n) {
                v.gain = f.gain;
                delta_d = f.delta_d;
            }
        v.mouth = JetDrive::MouthFor(g, g.jet_width, g.flue_labium_dist, delta_d, kFluteSection, s.jet.Rate());
    }
    return m;
}
