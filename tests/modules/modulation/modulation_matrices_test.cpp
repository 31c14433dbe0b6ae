// The modulation family: modulators pushing values into other modules'
// parameters, the parameter modulation matrices driven by MIDI sources, and
// the direct signal matrix.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "modular/attach_records.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/time_saver.h"
#include "modules/modulation/direct_modulation_matrix_module.h"
#include "modules/modulation/generic_param_modulation_matrix.h"
#include "modules/modulation/modulators.h"
#include "modules/modulation/param_modulation_matrix.h"
#include "modules/modulation/wk3_param_modulation_matrix.h"
#include "parameters/direct_parameter.h"
#include "tests/support/module_rig.h"

namespace modulation_test {

using namespace qvn::modulation;
using xj3test::Rig;

namespace {

// Fixtures first, then the tests. Target wraps a small module that logs every parameter-changed
// call into one shared list and exposes the value it received, so a test can see what a modulator
// or matrix sent, to whom and in what order. MatrixRig puts a matrix in a rig with two such
// targets; settings go in through SetParam, MIDI through Event, and Run processes one block and
// drops its events. The matrix tests plant a sentinel in the targets just before the step under
// test, because attaching and setting parameters can send values too.
struct Call {
    t_module* module;
    int32_t id;
    int32_t cause;
};
// One log for the whole test process, filled by each TargetModule whoever owns it. Entries outlive
// the test that caused them, so a test that counts or indexes calls has to clear the log right
// before the step it measures.
std::vector<Call>& Calls() {
    static std::vector<Call> calls;
    return calls;
}

constexpr int kSmoothId = 23;
constexpr int kPlainId = 5;

// A module holding a ramped parameter (23) and, unless told otherwise, a
// plain one (5); it notes every parameter-changed call.
class TargetModule final : public StandardModule {
public:
    // Reads the flag that Target writes ahead of the instance name. A failed read would leave the
    // stream in its fail state and block reads after it, hence the clear().
    void Declare(std::istream& in) override {
        int with_plain = 1;
        if (!(in >> with_plain)) in.clear();
        // Both parameters get the unbounded limits, so results such as 1.6 or -1.5 reach the tests
        // as sent instead of being cut by the target's own range.
        smooth.InitSmooth(kSmoothId, -kUnboundedParameter, kUnboundedParameter, 0.0f, 100, "smooth");
        plain.Init(kPlainId, -kUnboundedParameter, kUnboundedParameter, 0.0f, "plain");
        RegisterParameter(&smooth, 0);
        // The plain parameter is initialised either way but becomes findable by id 5 only when
        // registered. Leaving this step out is how the tests get a target that lacks the
        // parameter.
        if (with_plain) RegisterParameter(&plain, 0);
    }
    void Process(uint32_t) override {}
    // Stores the host's t_module handle rather than this object, so a test can compare an entry
    // directly with Target::m.
    void ParameterChanged(int id, int cause) override { Calls().push_back({GetHostModule(), id, cause}); }

    DirectSmoothParameter smooth;
    DirectParameter plain;
};

// Owns its module: created in the constructor, freed in the destructor. Hold it by reference or
// pointer, as the poly test does with unique_ptr, since a copy would free the same module again.
struct Target {
    explicit Target(const char* name, bool with_plain = true) {
        // Gives "44100 1024 1 osc", for instance: sample rate, block size, the flag that Declare
        // reads, then the instance name.
        const std::string text = std::string("44100 1024 ") + (with_plain ? "1 " : "0 ") + name;
        m = create_standard_module<TargetModule>(text.c_str(), "target", 0, 0);
    }
    ~Target() { module_free(m); }
    // The cast is valid because m comes from create_standard_module<TargetModule> and from nowhere
    // else.
    TargetModule& Object() const { return *static_cast<TargetModule*>(standard_module_of(m)); }
    float Plain() const { return Object().plain.value; }
    t_module* m;
};

// An unknown name yields -12345, a value no test expects, so a misspelt parameter fails its
// comparison instead of passing as 0.
float ParamValue(t_module* m, const char* name) {
    t_param_link* link = module_find_parameter_by_name(m, name);
    return link ? link->param->GetInternalValue() : -12345.0f;
}
// Parameter ids start at 0, so -1 cannot be mistaken for a real one.
int ParamId(t_module* m, const char* name) {
    t_param_link* link = module_find_parameter_by_name(m, name);
    return link ? link->param->GetId() : -1;
}
// Stores the value, then calls the module's parameter_changed by hand, the call on which a matrix
// recomputes and resends to its modulators. The assertion on an unknown name leaves just this
// helper: the calling test is marked failed but carries on.
void SetParam(t_module* m, const char* name, float value) {
    t_param_link* link = module_find_parameter_by_name(m, name);
    ASSERT_NE(link, nullptr) << name;
    link->param->SetInternalValue(value);
    m->parameter_changed(m, link->param->GetId(), PARAM_CHANGED_MESSAGE);
}
// The target and the parameter id travel as intptr_t and the scale as an AttachNumber, matching
// the generic argument list of attach. The order in which targets are attached gives them their
// modulator numbers, counted from 1.
bool AttachSingle(t_module* matrix, t_module* target, int32_t id, double scale) {
    return matrix->attach(matrix, ATTACH_SINGLE_MODULATOR, reinterpret_cast<intptr_t>(target), static_cast<intptr_t>(id),
                          AttachNumber(scale)) != 0;
}

// ---- modulators ---------------------------------------------------------------------

TEST(Modulators, PolyServesEveryVoiceInOrderAndSnapsOnlySleepingVoices) {
    std::vector<std::unique_ptr<Target>> voices;
    for (const char* name : {"osc", "osc_2", "osc_3", "osc_4"}) voices.push_back(std::make_unique<Target>(name));
    // Value initialisation leaves active at 0 in both groups, and only the second is raised to 1.
    // Voices 1 and 2 (counted from 0) get a group; voices 0 and 3 stay without one, so all three
    // situations occur in a single SetValue.
    time_saver_group asleep{}, awake{};
    awake.active = 1;
    voices[1]->m->time_saver = &asleep;
    voices[2]->m->time_saver = &awake;
    PolyModulatorInfo info;
    for (auto& v : voices) info.voices.push_back(v->m);
    info.param_id = kSmoothId;
    PolyModulator poly(&info);
    // The log may hold calls from earlier tests or from the set-up above; the exact count of 4
    // needs an empty start.
    Calls().clear();
    poly.SetValue(0.5f);
    ASSERT_EQ(Calls().size(), 4u);
    // The ramp's target must be 0.5 in every voice, asleep or not. What differs between them is
    // checked afterwards: whether the ramp still has samples to run.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Calls()[i].module, voices[i]->m);
        EXPECT_EQ(Calls()[i].id, kSmoothId);
        EXPECT_EQ(Calls()[i].cause, 0);
        EXPECT_EQ(voices[i]->Object().smooth.GetTargetValue(), 0.5f);
    }
    const t_smooth_var& slept = voices[1]->Object().smooth.ramp;
    // The sleeping voice stands on the new value at once, with nothing left to glide, while the
    // others still have a ramp running towards the same 0.5.
    EXPECT_EQ(slept.current, 0.5f);
    EXPECT_EQ(slept.remaining, 0);
    EXPECT_GT(voices[2]->Object().smooth.ramp.remaining, 0);  // awake: keeps gliding
    EXPECT_GT(voices[0]->Object().smooth.ramp.remaining, 0);  // no group

    // A single modulator never snaps, whatever the group.
    SingleModulator single(voices[1]->m, kSmoothId);
    // The snap above left this voice's remaining count at 0, so a positive count can only come
    // from a ramp that this call started.
    single.SetValue(-1.0f);
    EXPECT_GT(voices[1]->Object().smooth.ramp.remaining, 0);
}

TEST(Modulators, MultiScalesEachTargetAndTargetsWithoutTheParameterDoNotShiftTheOthers) {
    Target a("a"), lacking("b", false), c("c");
    // The scale of 7 belongs to the module without the parameter and exposes any shift in pairing:
    // with 0.8 sent, c must get 0.8 × -0.5 = -0.4, whereas a list closed up by one would give it
    // 0.8 × 7 = 5.6.
    MultiModulatorInfo info{{a.m, lacking.m, c.m}, {kPlainId, kPlainId, kPlainId}, {1.0f, 7.0f, -0.5f}};
    testing::internal::CaptureStderr();
    MultiModulator multi(&info);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR [MultiModulator]: Can't find all params.\n");
    Calls().clear();
    multi.SetValue(0.8f);
    EXPECT_FLOAT_EQ(a.Plain(), 0.8f);
    EXPECT_FLOAT_EQ(c.Plain(), -0.4f);  // its own scale, not the missing module's
    // Two calls for three listed modules: the one without the parameter is skipped, and c follows
    // a directly.
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1].module, c.m);

    // Lists of unequal length end together.
    MultiModulatorInfo ragged{{a.m, c.m}, {kPlainId}, {2.0f, 3.0f}};
    // Captured to keep the test output quiet; the text is dropped unchecked, as the point here is
    // the number of targets.
    testing::internal::CaptureStderr();
    MultiModulator short_one(&ragged);
    testing::internal::GetCapturedStderr();
    short_one.SetValue(1.0f);
    // Two modules and two scales but one id make one target. It gets 1 × 2 = 2, and c is not
    // served.
    EXPECT_EQ(short_one.Targets().size(), 1u);
    EXPECT_FLOAT_EQ(a.Plain(), 2.0f);
}

TEST(Modulators, MissingParametersAreReportedOncePerModulatorOrGroup) {
    Target a("a"), lacking("b", false), c("c");
    // Construction is wrapped in a function so that it happens while stderr is captured, since the
    // messages come from the constructors.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Modulators>()> make;
        std::string message;
    };
    const std::string line = "ERROR : Can't find all params.\n";
    const std::vector<Case> cases = {
        {"poly, id in no module",
         [&] {
             // This record is local to the lambda and gone before SetValue runs, so the modulator
             // must have taken what it needs while being constructed. The same holds for the
             // groups of the mixed case.
             PolyModulatorInfo info{{a.m, c.m}, 999};
             return std::unique_ptr<Modulators>(new PolyModulator(&info));
         },
         line},
        {"mixed, empty first group and two incomplete groups",
         [&] {
             // The empty group causes no message, and each of the other two lacks one parameter,
             // which gives the two lines expected. Sending 1 then sets a to 1 × 2 and c to 1 × 3.
             MixedModulatorList groups{{{}, kPlainId, 1.0f}, {{a.m, lacking.m}, kPlainId, 2.0f},
                                       {{lacking.m, c.m}, kPlainId, 3.0f}};
             return std::unique_ptr<Modulators>(new MultiMixedModulator(&groups));
         },
         line + line},
        {"single without the parameter",
         [&] { return std::unique_ptr<Modulators>(new SingleModulator(lacking.m, kPlainId)); }, ""},
        {"null records", [&] { return std::unique_ptr<Modulators>(new PolyModulator(nullptr)); }, ""},
    };
    for (const Case& c_ : cases) {
        SCOPED_TRACE(c_.what);
        testing::internal::CaptureStderr();
        auto mod = c_.make();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c_.message);
        mod->SetValue(1.0f);  // serves what it found, never what it did not
    }
    // Checked after all the cases: only the mixed one has anything to serve, so its 2 and 3 must
    // still stand. The unknown id, the target without the parameter and the null record changed
    // nothing.
    EXPECT_FLOAT_EQ(a.Plain(), 2.0f);
    EXPECT_FLOAT_EQ(c.Plain(), 3.0f);
}

// ---- parameter modulation matrices ---------------------------------------------------

// A matrix in a rig with an event input and two targets attached as
// modulators 1 and 2 (scale 1).
struct MatrixRig {
    // The rig is declared before the targets, so the matrix already exists when the body attaches
    // them. Their order here makes "one" destination 1 and "two" destination 2 in the settings of
    // the tests.
    explicit MatrixRig(t_module* matrix) : rig(matrix, xj3test::kChunk, {1}), one("one"), two("two") {
        EXPECT_TRUE(AttachSingle(rig.dut, one.m, kPlainId, 1.0));
        EXPECT_TRUE(AttachSingle(rig.dut, two.m, kPlainId, 1.0));
        // Replaces whatever the attach calls may have sent, so that a later 99 means that nothing
        // has arrived since.
        one.Object().plain.value = two.Object().plain.value = kUntouched;
    }
    void Event(uint32_t frame, uint8_t status, uint8_t d1, uint8_t d2) { rig.Events(1)->Add(frame, status, d1, d2); }
    // Events are cleared after the block, so each serves exactly one Run. Tests that send nothing
    // in a later block rely on this to see what the matrix holds by itself.
    void Run(int32_t frames = xj3test::kChunk) {
        rig.Run(frames);
        rig.Events(1)->Clear();
    }
    // Must stay outside every result the tests expect; these do not go beyond 2 in size.
    static constexpr float kUntouched = 99.0f;
    Rig rig;
    Target one, two;
};

// One block on a fresh matrix: settings applied in order, events queued, then the values expected
// in the two targets. kUntouched stands for a target that was sent nothing.
struct BlockCase {
    const char* what;
    std::vector<std::pair<const char*, float>> settings;
    std::vector<std::tuple<uint32_t, uint8_t, uint8_t, uint8_t>> events;
    float modulator1;
    float modulator2;
};

TEST(ParamModulationMatrix, BlockUpdateTakesTheLastEventAndClampsEachContribution) {
    const float u = MatrixRig::kUntouched;
    // In these cases source 9 hears controller 7 and source 1 hears channel pressure. A slot
    // contributes amount × (source + knobs), each contribution limited to 1: CC7 at 127 with
    // amount 0.5 gives 0.5, and two knobs at 0.6 give 1.2, cut to 1. The sum over slots is left
    // alone, so two slots of 0.8 make 1.6. Destination 3 fits the 4 asked for in the matrix text,
    // yet just two modulators are attached, so that slot is dropped while the next one still
    // delivers 0.25.
    const std::vector<BlockCase> cases = {
        {"CC7 127 on any channel", {{"midi_source1", 9}, {"s1_dest_1", 2}, {"s1_amount_1", 0.5f}},
         {{3, 0xB5, 7, 127}}, u, 0.5f},
        {"the last event wins", {{"midi_source1", 9}, {"s1_dest_1", 1}, {"s1_amount_1", 1}},
         {{0, 0xB0, 7, 10}, {100, 0xB0, 7, 100}}, 100.0f / 127.0f, u},
        {"an event at the block's end waits", {{"midi_source1", 9}, {"s1_dest_1", 1}, {"s1_amount_1", 1}},
         {{512, 0xB0, 7, 127}}, u, u},
        {"notes, bend and key pressure are no sources", {{"midi_source1", 1}, {"s1_dest_1", 1}, {"s1_amount_1", 1}},
         {{0, 0x90, 60, 100}, {1, 0xE0, 0, 100}, {2, 0xA0, 60, 100}}, u, u},
        {"channel pressure reads data 1", {{"midi_source1", 1}, {"s1_dest_1", 1}, {"s1_amount_1", 1}},
         {{0, 0xD3, 64, 0}}, 64.0f / 127.0f, u},
        {"knobs clamp each contribution",
         {{"midi_source1", 9}, {"s1_dest_1", 1}, {"s1_amount_1", 1}, {"modulator1_knob", 0.6f},
          {"modulator1_master_knob", 0.6f}},
         {}, 1.0f, u},
        {"two slots on one modulator: the sum is not clamped",
         {{"midi_source1", 9}, {"s1_dest_1", 1}, {"s1_dest_2", 1}, {"s1_amount_1", 1}, {"s1_amount_2", 1},
          {"modulator1_knob", 0.8f}},
         {}, 1.6f, u},
        {"a switch at 0.2 is on", {{"midi_source1", 9}, {"s1_dest_1", 2}, {"s1_amount_1", 1}, {"modulator1_active", 0.2f}},
         {{0, 0xB0, 7, 127}}, u, 1.0f},
        {"a switched-off source adds nothing",
         {{"midi_source1", 9}, {"s1_dest_1", 2}, {"s1_amount_1", 1}, {"modulator1_active", 0}},
         {{0, 0xB0, 7, 127}}, u, u},
        {"destinations beyond the attached modulators are ignored",
         {{"midi_source1", 9}, {"s1_dest_1", 3}, {"s1_dest_2", 1}, {"s1_amount_1", 1}, {"s1_amount_2", 0.25f}},
         {{0, 0xB0, 7, 127}}, 0.25f, u},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        MatrixRig r(create_param_modulation_matrix("44100 1024 4 pm"));
        for (const auto& [name, value] : c.settings) SetParam(r.rig.dut, name, value);
        // The settings themselves resend to the modulators, so the sentinel goes back in here;
        // what the targets hold afterwards comes from the block.
        r.one.Object().plain.value = r.two.Object().plain.value = MatrixRig::kUntouched;
        for (const auto& [frame, status, d1, d2] : c.events) r.Event(frame, status, d1, d2);
        r.Run();
        EXPECT_FLOAT_EQ(r.one.Plain(), c.modulator1);
        EXPECT_FLOAT_EQ(r.two.Plain(), c.modulator2);
    }
}

TEST(ParamModulationMatrix, OutputsFollowTheSourceAndAreNeitherSavedNorReset) {
    MatrixRig r(create_param_modulation_matrix("44100 1024 4 pm"));
    t_module* m = r.rig.dut;
    SetParam(m, "midi_source1", 9);
    SetParam(m, "modulator1_master_knob", 0.25f);
    r.Event(0, 0xB0, 7, 127);
    r.Run();
    // 127 / 127 gives a source value of 1, and the combined output adds the master knob: 1 + 0.25.
    // It is not clamped, unlike the contribution sent to a modulator further down.
    EXPECT_FLOAT_EQ(ParamValue(m, "midi_source_1_value_output"), 1.0f);
    EXPECT_FLOAT_EQ(ParamValue(m, "combined_amount_1_output"), 1.25f);
    // Posted per source: value output, then combined output.
    ASSERT_GE(r.rig.writer.messages.size(), 8u);
    // The first two messages belong to source 1. Renumbering the output parameters or changing the
    // posting order breaks these ids.
    EXPECT_EQ(r.rig.writer.messages[0].param_id, 36);
    EXPECT_EQ(r.rig.writer.messages[1].param_id, 52);
    m->reset(m);
    EXPECT_FLOAT_EQ(ParamValue(m, "midi_source_1_value_output"), 1.0f);
    // A new selection forgets the value and resends every modulator.
    SetParam(m, "s1_dest_1", 1);
    SetParam(m, "s1_amount_1", 1);
    EXPECT_FLOAT_EQ(r.one.Plain(), 1.0f);  // clamp(1 × (1 + 0.25))
    // Selecting another source drops the held 1 to 0, which leaves the master knob alone: 1 × (0 +
    // 0.25).
    SetParam(m, "midi_source1", 10);
    EXPECT_FLOAT_EQ(ParamValue(m, "midi_source_1_value_output"), 0.0f);
    EXPECT_FLOAT_EQ(r.one.Plain(), 0.25f);
    EXPECT_FLOAT_EQ(r.two.Plain(), 0.0f);  // every modulator hears every change
}

TEST(ParamModulationMatrix, WithoutSelectionsBlocksSendNothingButKnobChangesDo) {
    MatrixRig r(create_param_modulation_matrix("44100 1024 4 pm"));
    SetParam(r.rig.dut, "s1_dest_1", 1);
    SetParam(r.rig.dut, "s1_amount_1", 1);
    // The two settings above have already sent values, so the sentinel is set after them.
    r.one.Object().plain.value = MatrixRig::kUntouched;
    r.Event(0, 0xB0, 7, 127);
    // Leaves just this block's messages to be counted.
    r.rig.writer.messages.clear();
    r.Run();
    EXPECT_FLOAT_EQ(r.one.Plain(), MatrixRig::kUntouched);
    EXPECT_EQ(r.rig.writer.messages.size(), 4u);  // the four value outputs only
    // A knob counts without any source selected: 1 × (0 + 0.5), sent as soon as the parameter
    // changes and with no block run.
    SetParam(r.rig.dut, "modulator1_knob", 0.5f);
    EXPECT_FLOAT_EQ(r.one.Plain(), 0.5f);
}

TEST(ParamModulationMatrix, AttachKindsAndRecords) {
    Target t("t");
    Rig rig(create_param_modulation_matrix("44100 1024 4 pm"));
    t_module* m = rig.dut;
    EXPECT_EQ(m->accepts(m, ATTACH_MULTI_MODULATOR), 1);
    EXPECT_EQ(m->accepts(m, ATTACH_MULTI_MIXED_MODULATOR), 0);
    // Allocated with new because the matrix takes the list over; the test must not delete it. The
    // attach succeeds although accepts answers 0 for the same kind, so that answer does not
    // predict what attach will do.
    auto* list = new MixedModulatorList{{{t.m}, kPlainId, 2.0f}};
    EXPECT_EQ(m->attach(m, ATTACH_MULTI_MIXED_MODULATOR, reinterpret_cast<intptr_t>(list)), 1);  // taken and freed
    EXPECT_EQ(m->attach(m, ATTACH_POLY_MODULATOR, intptr_t{0}, AttachNumber(1.0)), 0);
    EXPECT_EQ(m->attach(m, ATTACH_MASTER_FILTER, intptr_t{0}), 0);
    auto& matrix = rig.Object<ParamModulationMatrix>();
    // The count of 1 comes from the mixed list alone: the null poly record and the foreign kind
    // were refused without leaving an entry.
    EXPECT_EQ(matrix.ModulatorCount(), 1u);
    SetParam(m, "s1_dest_1", 1);
    SetParam(m, "s1_amount_1", 1);
    SetParam(m, "modulator1_knob", 0.5f);
    EXPECT_FLOAT_EQ(t.Plain(), 1.0f);  // group scale 2 × 0.5
}

TEST(ParamModulationMatrix, DestinationCountsBelowOneLeaveEverySlotInert) {
    // A count of zero, a negative one and none at all. In the last text the word after the block
    // size is already the name, and it must still arrive as "pm".
    for (const char* text : {"44100 1024 0 pm", "44100 1024 -3 pm", "44100 1024 pm"}) {
        SCOPED_TRACE(text);
        MatrixRig r(create_param_modulation_matrix(text));
        ASSERT_NE(r.rig.dut, nullptr);
        EXPECT_STREQ(r.rig.dut->instance_name, "pm");
        SetParam(r.rig.dut, "midi_source1", 9);
        SetParam(r.rig.dut, "s1_dest_1", 2);
        SetParam(r.rig.dut, "s1_amount_1", 1);
        // The request for destination 2 reads back as 0, no destination. Two targets are attached,
        // so it is the slot that is inert, not a lack of modulators.
        EXPECT_EQ(ParamValue(r.rig.dut, "s1_dest_1"), 0.0f);
        r.one.Object().plain.value = MatrixRig::kUntouched;
        r.Event(0, 0xB0, 7, 127);
        r.Run();
        EXPECT_FLOAT_EQ(r.one.Plain(), MatrixRig::kUntouched);
    }
}

// ---- generic matrices ---------------------------------------------------------------

struct IdCase {
    t_module* (*create)(const char*);
    const char* name;
    int id;
};

TEST(GenericParamModulationMatrix, ParameterIdsFollowTheBlockLayout) {
    // The ids form blocks with one unused id between them. For 8 × 4: sources 0-7, destinations
    // 9-40, amounts 42-73, switches 75-82, knobs 84-91, master knobs 93-100, value outputs
    // 102-109, combined outputs 111-118. The cases sit mostly on block edges, where a wrong block
    // size or a lost gap shows.
    const std::vector<IdCase> cases = {
        {create_generic_param_modulation_matrix_8_4, "midi_source8", 7},
        {create_generic_param_modulation_matrix_8_4, "s1_dest_1", 9},
        {create_generic_param_modulation_matrix_8_4, "s8_dest_4", 40},
        {create_generic_param_modulation_matrix_8_4, "s1_amount_1", 42},
        {create_generic_param_modulation_matrix_8_4, "s8_amount_4", 73},
        {create_generic_param_modulation_matrix_8_4, "modulator1_active", 75},
        {create_generic_param_modulation_matrix_8_4, "modulator8_knob", 91},
        {create_generic_param_modulation_matrix_8_4, "modulator8_master_knob", 100},
        {create_generic_param_modulation_matrix_8_4, "midi_source_1_value_output", 102},
        {create_generic_param_modulation_matrix_8_4, "combined_amount_8_output", 118},
        {create_generic_param_modulation_matrix_4_4, "s4_dest_4", 20},
        {create_generic_param_modulation_matrix_4_4, "s1_amount_1", 22},
        {create_generic_param_modulation_matrix_4_4, "modulator4_master_knob", 52},
        {create_generic_param_modulation_matrix_4_4, "combined_amount_4_output", 62},
        {create_generic_param_modulation_matrix_1_1, "s1_dest_1", 2},
        {create_generic_param_modulation_matrix_1_1, "s1_amount_1", 4},
        {create_generic_param_modulation_matrix_1_1, "modulator1_active", 6},
        {create_generic_param_modulation_matrix_1_1, "modulator1_knob", 8},
        {create_generic_param_modulation_matrix_1_1, "modulator1_master_knob", 10},
        {create_generic_param_modulation_matrix_1_1, "midi_source_1_value_output", 12},
        {create_generic_param_modulation_matrix_1_1, "combined_amount_1_output", 14},
    };
    for (const IdCase& c : cases) {
        t_module* m = c.create("44100 1024 4 g");
        EXPECT_EQ(ParamId(m, c.name), c.id) << m->type_key << " " << c.name;
        module_free(m);
    }
    t_module* m = create_generic_param_modulation_matrix_8_4("44100 1024 4 g");
    EXPECT_STREQ(m->type_key, "generic_param_modulation_matrix_8_4");
    // 8 sources, 32 destinations, 32 amounts and five more blocks of 8 make 112; the unused ids
    // between blocks are not parameters.
    EXPECT_EQ(m->params->count, 112u);
    module_free(m);
}

// Whether a bare change notice for this id makes the matrix send to its modulator.
struct ChangeCase {
    t_module* (*create)(const char*);
    int id;
    bool sends;
};

TEST(GenericParamModulationMatrix, ParameterChangesResendOnlyInsideTheRecomputeRange) {
    // The cases sit on both sides of the range's limits. For 8 × 4, id 9 (first destination) and
    // id 100 (last master knob) resend, while the unused ids 8 and 101 and the output id 118 do
    // not.
    const std::vector<ChangeCase> cases = {
        {create_generic_param_modulation_matrix_8_4, 8, false},  {create_generic_param_modulation_matrix_8_4, 9, true},
        {create_generic_param_modulation_matrix_8_4, 100, true}, {create_generic_param_modulation_matrix_8_4, 101, false},
        {create_generic_param_modulation_matrix_8_4, 118, false}, {create_generic_param_modulation_matrix_4_4, 3, true},
        {create_generic_param_modulation_matrix_4_4, 4, false},  {create_generic_param_modulation_matrix_4_4, 52, true},
        {create_generic_param_modulation_matrix_4_4, 53, false}, {create_generic_param_modulation_matrix_1_1, 1, false},
        {create_generic_param_modulation_matrix_1_1, 10, true},  {create_generic_param_modulation_matrix_1_1, 11, false},
    };
    for (const ChangeCase& c : cases) {
        Target t("t");
        t_module* m = c.create("44100 1024 2 g");
        AttachSingle(m, t.m, kPlainId, 1.0);
        t.Object().plain.value = MatrixRig::kUntouched;
        // Called directly rather than through SetParam, since unused ids have no parameter name to
        // look up. With nothing set the matrix sends 0, which still differs from the sentinel of
        // 99.
        m->parameter_changed(m, c.id, PARAM_CHANGED_MESSAGE);
        EXPECT_EQ(t.Plain() != MatrixRig::kUntouched, c.sends) << m->type_key << " id " << c.id;
        // The matrix is freed while its target still exists; t goes at the end of the loop body.
        module_free(m);
    }
}

TEST(GenericParamModulationMatrix, OneByOneKnobAndEightByFourLastSource) {
    Target t("t");
    t_module* one = create_generic_param_modulation_matrix_1_1("44100 1024 2 g");
    ASSERT_TRUE(AttachSingle(one, t.m, kPlainId, 3.0));
    SetParam(one, "s1_dest_1", 1);
    SetParam(one, "s1_amount_1", -0.5f);
    SetParam(one, "modulator1_knob", 1);
    // No source is needed: amount -0.5 × knob 1 = -0.5, then the attached scale of 3 gives -1.5.
    EXPECT_FLOAT_EQ(t.Plain(), -1.5f);
    module_free(one);

    MatrixRig big(create_generic_param_modulation_matrix_8_4("44100 1024 2 g"));
    t_module* m = big.rig.dut;
    // Source 3 hears controller 1 and source 9 controller 7. The first block therefore moves slot
    // 2 and the second slot 8, and the six unselected sources must stay at 0.
    SetParam(m, "midi_source8", 3);
    SetParam(m, "midi_source2", 9);
    big.Event(0, 0xB0, 7, 127);
    big.Run();
    big.Event(0, 0xB0, 1, 127);
    big.Run();
    EXPECT_FLOAT_EQ(ParamValue(m, "midi_source_8_value_output"), 1.0f);
    EXPECT_FLOAT_EQ(ParamValue(m, "midi_source_2_value_output"), 1.0f);  // kept from the block before
    for (int n : {1, 3, 4, 5, 6, 7})
        EXPECT_EQ(ParamValue(m, ("midi_source_" + std::to_string(n) + "_value_output").c_str()), 0.0f);
}

// Reads the saved text as pairs of name and value and returns up to count names, fewer if the
// state ends first. Values have to be single words, or names and values would fall out of step.
std::vector<std::string> SavedNames(t_module* m, size_t count) {
    std::ostringstream out;
    m->save_state(m, out, "");
    std::istringstream in(out.str());
    std::vector<std::string> names;
    std::string name, value;
    while (names.size() < count && in >> name >> value) names.push_back(name);
    return names;
}

TEST(ParamModulationMatrices, StateListsParametersInRegistrationOrderWithoutOutputs) {
    t_module* generic = create_generic_param_modulation_matrix_4_4("44100 1024 4 g");
    t_module* classic = create_param_modulation_matrix("44100 1024 4 c");
    t_module* wk3 = create_wk3_param_modulation_matrix("44100 1024 4 w");
    // The generic matrix saves each destination next to its amount, although their ids lie in
    // separate blocks. The classic one saves a source's four destinations first and its amounts
    // after them.
    EXPECT_EQ(SavedNames(generic, 5),
              (std::vector<std::string>{"midi_source1", "s1_dest_1", "s1_amount_1", "s1_dest_2", "s1_amount_2"}));
    EXPECT_EQ(SavedNames(classic, 6), (std::vector<std::string>{"midi_source1", "s1_dest_1", "s1_dest_2", "s1_dest_3",
                                                                "s1_dest_4", "s1_amount_1"}));
    const auto all = SavedNames(wk3, 100);
    // 20 of the 22 parameters, as the two value outputs are left out. Each source takes 9 entries
    // (itself, 4 destinations, 4 amounts), so the second starts at index 9 and the switches at 18.
    // These are places in the saved list, not parameter ids.
    EXPECT_EQ(all.size(), 20u);
    EXPECT_EQ(all[9], "midi_source2");
    EXPECT_EQ(all[18], "modulator1_active");
    for (t_module* m : {generic, classic, wk3}) {
        // A limit of 200 is above the number of parameters in any of the three, so the whole state
        // is searched.
        for (const std::string& n : SavedNames(m, 200)) EXPECT_EQ(n.find("output"), std::string::npos) << n;
        module_free(m);
    }
}

// ---- WK3 matrix -----------------------------------------------------------------------

TEST(WK3ParamModulationMatrix, SumsWithoutClampingAndNeedsADestinationToSend) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        std::vector<std::tuple<uint32_t, uint8_t, uint8_t, uint8_t>> events;
        float modulator1;
        float value_output_1;
    };
    const float u = MatrixRig::kUntouched;
    // Source 2 hears controller 0 and source 3 controller 1. Unlike the classic matrix, nothing is
    // cut: two slots at 1 × 1 give 2. Where both sources share a controller, 1 × 0.5 + 1 × 0.25
    // arrives as 0.75.
    const std::vector<Case> cases = {
        {"CC0 64, amount -1", {{"midi_source", 2}, {"dest_1", 1}, {"amount_1", -1}}, {{0, 0xB0, 0, 64}},
         -64.0f / 127.0f, 64.0f / 127.0f},
        {"no clamping", {{"midi_source", 2}, {"dest_1", 1}, {"dest_2", 1}, {"amount_1", 1}, {"amount_2", 1}},
         {{0, 0xB0, 0, 127}}, 2.0f, 1.0f},
        {"one event serves both sources",
         {{"midi_source", 3}, {"midi_source2", 3}, {"dest_1", 1}, {"s2_dest_1", 1}, {"amount_1", 0.5f},
          {"s2_amount_1", 0.25f}},
         {{0, 0xB0, 1, 127}}, 0.75f, 1.0f},
        {"no destinations: the value follows, nothing is sent", {{"midi_source", 3}}, {{0, 0xB0, 1, 127}}, u, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MatrixRig r(create_wk3_param_modulation_matrix("44100 1024 4 w"));
        for (const auto& [name, value] : c.settings) SetParam(r.rig.dut, name, value);
        r.one.Object().plain.value = MatrixRig::kUntouched;
        r.rig.writer.messages.clear();
        for (const auto& [frame, status, d1, d2] : c.events) r.Event(frame, status, d1, d2);
        r.Run();
        EXPECT_FLOAT_EQ(r.one.Plain(), c.modulator1);
        EXPECT_FLOAT_EQ(ParamValue(r.rig.dut, "midi_source_1_value_output"), c.value_output_1);
        // The exact comparison works because the table copies the same constant. In this case the
        // value output has changed to 1, yet no message may be posted for it.
        if (c.modulator1 == u) {
            EXPECT_TRUE(r.rig.writer.messages.empty());
        }
    }
}

TEST(WK3ParamModulationMatrix, SwitchesAndSourceChanges) {
    MatrixRig r(create_wk3_param_modulation_matrix("44100 1024 4 w"));
    t_module* m = r.rig.dut;
    EXPECT_EQ(m->params->count, 22u);
    for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{
             {"midi_source", 2}, {"midi_source2", 3}, {"dest_1", 1}, {"s2_dest_1", 1}, {"amount_1", 1},
             {"s2_amount_1", 1}})
        SetParam(m, name, value);
    r.Event(0, 0xB0, 1, 127);  // source 2 holds 1
    r.Run();
    EXPECT_FLOAT_EQ(r.one.Plain(), 1.0f);
    // The switch silences source 2 but does not clear its held value of 1. The next event lifts
    // source 1 to 1, so the target stays at 1 instead of reaching 2.
    SetParam(m, "modulator2_active", 0);
    r.Event(0, 0xB0, 0, 127);
    r.Run();
    EXPECT_FLOAT_EQ(r.one.Plain(), 1.0f);  // source 1 only; source 2 is off
    // Switching back on resends at once, without a block, and finds the held value again: 1 + 1 =
    // 2.
    SetParam(m, "modulator2_active", 1);
    EXPECT_FLOAT_EQ(r.one.Plain(), 2.0f);
    SetParam(m, "midi_source2", 4);  // forgets source 2's value
    EXPECT_FLOAT_EQ(ParamValue(m, "midi_source_2_value_output"), 0.0f);
    EXPECT_FLOAT_EQ(r.one.Plain(), 1.0f);
}

TEST(WK3ParamModulationMatrix, BlocksWithoutEventsResendOnlyWhatASourceHolds) {
    MatrixRig r(create_wk3_param_modulation_matrix("44100 1024 4 w"));
    t_module* m = r.rig.dut;
    // Each source drives its own target, source 1 the first and source 2 the second, so a value
    // seen in a target tells which source sent it.
    for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{
             {"midi_source", 2}, {"midi_source2", 3}, {"dest_1", 1}, {"s2_dest_1", 2}, {"amount_1", 1},
             {"s2_amount_1", 1}})
        SetParam(m, name, value);
    const float u = MatrixRig::kUntouched;
    // Blocks: events, then (modulator 1, modulator 2) after it, set to
    // untouched before; every block posts both value outputs in order.
    struct Block {
        const char* what;
        std::vector<std::tuple<uint32_t, uint8_t, uint8_t, uint8_t>> events;
        float one, two;
    };
    // The blocks run on one matrix and build on each other, so their order matters. A return to 0
    // is sent once, in the block whose event caused it; after that both sources hold 0 and blocks
    // go quiet again.
    const std::vector<Block> blocks = {
        {"nothing moved yet: nothing is sent", {}, u, u},
        {"source 2 moves", {{0, 0xB0, 1, 127}}, u, 1.0f},
        {"source 2 holds its value: resent without an event", {}, u, 1.0f},
        {"source 2 back to 0", {{5, 0xB0, 1, 0}}, u, 0.0f},
        {"both at 0 again: nothing is sent", {}, u, u},
        {"a controller that is no source", {{0, 0xB0, 7, 99}}, u, u},
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.what);
        r.one.Object().plain.value = r.two.Object().plain.value = u;
        r.rig.writer.messages.clear();
        for (const auto& [frame, status, d1, d2] : b.events) r.Event(frame, status, d1, d2);
        r.Run();
        EXPECT_FLOAT_EQ(r.one.Plain(), b.one);
        EXPECT_FLOAT_EQ(r.two.Plain(), b.two);
        // The value outputs are posted even in blocks that send nothing to the modulators, so
        // silence towards a target does not mean an empty message list.
        ASSERT_EQ(r.rig.writer.messages.size(), 2u);
        EXPECT_EQ(r.rig.writer.messages[0].param_id, 18);
        EXPECT_EQ(r.rig.writer.messages[1].param_id, 19);
    }
}

// ---- direct matrix --------------------------------------------------------------------

TEST(DirectModulationMatrixModule, OutputsAreGainWeightedSumsOfTheInputs) {
    Rig rig(create_direct_modulation_matrix_module("44100 1024 2 1 d"));
    t_module* m = rig.dut;
    ASSERT_EQ(m->n_inputs, 2);
    ASSERT_EQ(m->n_outputs, 1);
    rig.Fill(1, 1.0f);
    rig.Fill(2, 0.25f);
    // A leftover value in the output buffer: reading 0 after the run proves that the matrix wrote
    // silence rather than skipping the output.
    rig.Out()[0] = 7.0f;
    rig.Run();
    EXPECT_EQ(rig.Out()[0], 0.0f);  // every gain 0: silence
    rig.Set(ParamId(m, "mod_1_to_1"), 0.5f);
    rig.Set(ParamId(m, "mod_2_to_1"), -1.0f);
    rig.Run();
    // 1 × 0.5 + 0.25 × -1 = 0.25.
    EXPECT_FLOAT_EQ(rig.Out()[100], 0.25f);
    EXPECT_EQ(ParamId(m, "mod_2_to_1"), 1);
}

TEST(DirectModulationMatrixModule, CountsOfZeroGiveNoParametersAndNoOverrun) {
    struct Case {
        const char* text;
        int inputs, outputs;
        const char* message;
    };
    // In the last text both counts are missing and the name follows the block size; they then
    // count as 0 and the name must still be "d".
    for (const Case& c : std::vector<Case>{{"44100 1024 0 2 d", 0, 2, ""},
                                           {"44100 1024 2 0 d", 2, 0, ""},
                                           {"44100 1024 d", 0, 0, ""}}) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        Rig rig(create_direct_modulation_matrix_module(c.text));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        ASSERT_NE(rig.dut, nullptr);
        EXPECT_STREQ(rig.dut->instance_name, "d");
        EXPECT_EQ(rig.dut->n_inputs, c.inputs);
        EXPECT_EQ(rig.dut->n_outputs, c.outputs);
        EXPECT_EQ(rig.dut->params->count, static_cast<uint64_t>(c.inputs * c.outputs));
        // Outputs are filled with 5 beforehand so that an output without any input has to be
        // actively silenced. With no outputs both loops do nothing.
        for (int o = 1; o <= c.outputs; ++o) rig.Out(o)[0] = 5.0f;
        rig.Run();
        for (int o = 1; o <= c.outputs; ++o) EXPECT_EQ(rig.Out(o)[0], 0.0f);
    }
}

// The matrix is defined for counts of 0 or more, and no module has more than
// 4096 ports: a count beyond is refused, naming the word and its range.
TEST(DirectModulationMatrixModule, ACountOutsideItsRangeMakesNoModule) {
    for (const auto& [text, said] : std::vector<std::pair<const char*, const char*>>{
             {"44100 1024 -2 3 d", "the number of inputs -2 is outside 0 .. 4096"},
             {"44100 1024 2 -1 d", "the number of outputs -1 is outside 0 .. 4096"},
             {"44100 1024 4097 0 d", "the number of inputs 4097 is outside 0 .. 4096"},
             {"44100 1024 0 4097 d", "the number of outputs 4097 is outside 0 .. 4096"}}) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStderr();
        t_module* m = create_direct_modulation_matrix_module(text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m, nullptr);
        // rfind with position 0 tests whether the text starts with this line, so further output
        // after it is allowed.
        EXPECT_EQ(err.rfind(std::string("ERROR create_direct_modulation_matrix_module: ") + said + "\n", 0), 0u) << err;
        if (m) module_free(m);
    }
}

TEST(DirectModulationMatrixModule, SizesUpToTheGainBoundAreMadeAndLargerOnesRefused) {
    struct Case {
        const char* text;
        bool made;
    };
    // The limit applies to the product, as each count here is within its own range of 4096. 256 ×
    // 256 and 16 × 4096 are exactly 65536 and pass; 257 × 256 = 65792 and 17 × 4096 = 69632 do
    // not. 4096 × 0 makes a module without gains.
    for (const Case& c : std::vector<Case>{{"44100 1024 256 256 d", true},
                                           {"44100 1024 16 4096 d", true},
                                           {"44100 1024 4096 16 d", true},
                                           {"44100 1024 4096 0 d", true},
                                           {"44100 1024 257 256 d", false},
                                           {"44100 1024 17 4096 d", false},
                                           {"44100 1024 1024 1024 d", false},
                                           {"44100 1024 4096 4096 d", false}}) {
        SCOPED_TRACE(c.text);
        // Takes the counts from the same text the module is made from, so the table needs no
        // second copy of them. The name at the end is left unread.
        std::istringstream words(c.text);
        int rate = 0, block = 0, inputs = 0, outputs = 0;
        words >> rate >> block >> inputs >> outputs;
        testing::internal::CaptureStderr();
        t_module* m = create_direct_modulation_matrix_module(c.text);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.made) {
            EXPECT_EQ(m, nullptr);
            // Searched for as a fragment, since the message goes on after the bracket. The largest
            // product, 4096 × 4096 = 16777216, still fits an int.
            EXPECT_NE(said.find("ERROR DirectModulationMatrixModule::ReadPortCounts: " + std::to_string(inputs) +
                                " inputs and " + std::to_string(outputs) + " outputs would make " +
                                std::to_string(inputs * outputs) + " gains; a matrix holds at most 65536 ("),
                      std::string::npos)
                << said;
            module_free(m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(said, "");
        EXPECT_EQ(m->n_inputs, inputs);
        EXPECT_EQ(m->n_outputs, outputs);
        ASSERT_EQ(m->params->count, static_cast<uint64_t>(inputs * outputs));
        if (inputs * outputs > 0) {
            const std::string last = "mod_" + std::to_string(inputs) + "_to_" + std::to_string(outputs);
            const t_param_link* link = module_find_parameter_by_name(m, last.c_str());
            ASSERT_NE(link, nullptr);
            // The last gain by name must also be the last registered and carry the highest id,
            // counts multiplied minus 1: for 256 × 256 that is 65535. Together with the count this
            // shows that ids run from 0 up to the full size.
            EXPECT_EQ(link, m->params->last);
            EXPECT_EQ(module_find_parameter_by_id(m, inputs * outputs - 1), link);
        }
        module_free(m);
    }
}

}  // namespace

}  // namespace modulation_test
