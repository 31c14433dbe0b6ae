/*
 * Runs the brass model as a synth module. BrassState owns the parameters, the per-note tables and
 * the model, and the model works directly on the memory of those tables. A changed parameter
 * passes through Changed, which copies the plain settings and then runs the action listed for that
 * id to refresh whatever is derived from it. In the other direction the model reports through the
 * listener calls, which write its current values back into parameters and post them. Creation has
 * a fixed order: parameters and tables, the model, the derived tables, then registration.
 */
#include "modules/wave_guide/brass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/wave_guide/dsp/brass.h"
#include "parameters/parameter_t.h"
#include "platform/os.h"

// Explicit instantiation of the array parameter for this element type. It stands outside the
// namespaces below because an unqualified template name has to be instantiated in the template's
// own namespace.
template class ArrayParameter<t_note_vel_control>;

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_brass";
// One more than the highest id, 142. It sizes by_id and kActionById, so a parameter with a higher
// id needs this raised first.
constexpr int kMaxId = 143;
constexpr double kPi = 3.14159265358979;
constexpr int kPlain = 1, kHertz = 3, kOnOff = 9;

using FloatParam = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParam = Parameter_T<LinearDriver, ParameterIntValue>;

// The flag is_int decides whether a row uses an integer or a float parameter. A row with saved set
// to false is registered so that the state text neither stores nor restores it.
struct ValueRow {
    int id;
    const char* key;
    bool is_int;
    float min, max, def;
    int display;
    bool saved;
};

// The value parameters: id, key, class, range, default, display, saved.
constexpr ValueRow kValues[] = {
    {1, "reset_instrument", true, 0, 1, 0, kOnOff, false},
    {2, "tune_instrument", true, 0, 1, 0, kOnOff, false},
    {3, "tube_theta_degree", false, 0, 5, 0, kPlain, true},
    {4, "tube_radius", false, 0.001f, 0.05f, 0.007f, kPlain, true},
    {5, "tube_extremity", true, 0, 1, 0, kOnOff, true},
    {6, "radiation_losses", true, 0, 1, 0, kOnOff, true},
    {7, "tube_losses_gain", false, 0.1f, 10, 1, kPlain, true},
    {8, "overblow_note", true, 0, 127, 69, kPlain, true},
    {9, "burger_coef", false, 0, 10, 0, kPlain, true},
    {10, "tube_radius_rad", false, 0, 0.1f, 0.0025f, kPlain, true},
    {11, "reed_H", false, 0, 2, 0.157402f, kPlain, false},
    {13, "reed_frequency", false, 0, 4000, 2205.2283f, kHertz, false},
    {15, "reed_W", false, 0, 0.04f, 0.01f, kPlain, false},
    {16, "reed_mu", false, 0.001f, 0.1f, 0.0231f, kPlain, false},
    {18, "Psi", false, 0, 1000, 0, kPlain, true},
    {19, "reed_quality_factor", false, 0.01f, 1, 0.228268f, kPlain, false},
    {21, "reed_gain", false, -5, 5, 1, kPlain, true},
    {22, "reed_opening", false, 0, 1, 0.05f, kPlain, true},
    {23, "reed_viscosity", false, 0.01f, 1, 0.01f, kPlain, true},
    {24, "U_a", false, -5, 5, 0, kPlain, false},
    {26, "reed_flow_inertia", false, 0, 10, 0, kPlain, true},
    {27, "reed_phase_lag", false, 0, 360, 100, kPlain, false},
    {29, "mode", true, 0, 1, 0, kOnOff, true},
    {30, "hole_closing_time", false, 0, 200, 10, kPlain, true},
    {31, "intepolation_time", false, 1, 200, 10, kPlain, true},
    {32, "zeta", false, 0, 3, 0.211352f, kPlain, true},
    {33, "noise_gain", false, 0, 10, 1, kPlain, true},
    {34, "noise_color", false, 0.001f, 1, 1, kPlain, true},
    {35, "z_cor", false, 0, 2, 0, kPlain, true},
    {36, "ap", false, 0, 1, 0, kPlain, true},
    {37, "dump_instrument", true, 0, 1, 0, kOnOff, false},
    {38, "choc", true, 0, 1, 0, kOnOff, true},
    {39, "embouchure_length", false, 0, 0.1f, 0, kPlain, true},
    {40, "embouchure_radius", false, 0.001f, 0.05f, 0.005f, kPlain, true},
    {41, "embouchure_conicity", false, 0, 20, 0, kPlain, true},
    {42, "cup_radius", false, 0, 0.05f, 0.01f, kPlain, true},
    {43, "loss_embouchure", false, 0.1f, 10, 1, kPlain, true},
    {44, "loss_embouchure_rad", false, 0, 1, 1, kPlain, true},
    {45, "embouchure_gain", false, 0.1f, 10, 1, kPlain, true},
    {46, "localized_variables", true, 0, 1, 0, kOnOff, true},
    {47, "piston", true, 0, 25, 7, kPlain, true},
    {48, "pitchbase", true, 0, 127, 35, kPlain, true},
    {49, "frequency_shift", false, 0, 127, 0, kHertz, false},
    {51, "reed_slide_time", false, 0, 1000, 10, kPlain, true},
    {52, "impedance", true, 0, 1, 0, kOnOff, false},
    {53, "strong_reed", true, 0, 1, 1, kOnOff, true},
    {54, "corresp_table", true, 0, 1, 0, kOnOff, false},
    {56, "gamma_selector", false, 0, 2, 1, kPlain, false},
    {57, "note_selector", true, 0, 127, 0, kPlain, false},
    {59, "coarse", true, 0, 1, 0, kOnOff, true},
    {60, "pitch_tracking", true, 0, 1, 0, kOnOff, false},
    {61, "pitch_tracking_bp_Q", false, 0.1f, 3, 0.8f, kPlain, true},
    {62, "pitch_tracking_bp_width", false, 1, 2, 1.2f, kPlain, true},
    {63, "pitch_detected", false, 0.9f, 1.1f, 0, kPlain, true},
    {64, "correct_pitch", true, 0, 1, 0, kOnOff, true},
    {66, "length_correction_plus", true, 0, 1, 0, kOnOff, false},
    {67, "length_correction_minus", true, 0, 1, 0, kOnOff, false},
    {69, "full_range", true, 0, 1, 0, kOnOff, true},
    {70, "transient_filter", true, 0, 1, 0, kOnOff, true},
    {71, "tr_filter_Q", false, 0, 128, 50, kPlain, true},
    {72, "tuning_switch", true, 0, 1, 0, kOnOff, true},
    {73, "gamma_meter", false, 0, 2, 0, kPlain, false},
    {74, "attack1_time", false, 1, 500, 10, kPlain, true},
    {75, "sustain_time", false, 0, 1, 1, kPlain, true},
    {76, "attack2_time", false, 1, 500, 10, kPlain, true},
    {77, "release_time", false, 1, 500, 10, kPlain, true},
    {78, "register_hole", false, 0, 1, 0.86f, kPlain, true},
    {79, "mod_wheel", true, 0, 1, 0, kOnOff, true},
    {80, "tuning_param_first_step", false, 0.001f, 0.2f, 0.01f, kPlain, true},
    {81, "transient_nb_periods", true, 0, 127, 10, kPlain, true},
    {82, "pitchtrack_wait", true, 0, 127, 20, kPlain, true},
    {83, "breath", true, 0, 1, 0, kOnOff, true},
    {91, "attack_mod", false, 0, 0.1f, 0, kPlain, true},
    {93, "gamma_min_selector", false, 0, 2, 0.25f, kPlain, false},
    {94, "gamma_max_selector", false, 0, 2, 1.1f, kPlain, false},
    {111, "tuning_variable", true, 0, 1, 0, kOnOff, true},
    {127, "vel_ref", true, 0, 127, 64, kPlain, true},
    {129, "gamma_ref", false, 0, 1, 0.75f, kPlain, true},
    {133, "tuning_done_led", true, 0, 1, 0, kOnOff, false},
    {134, "tuning_reset", true, 0, 1, 0, kOnOff, false},
    {136, "breath_sensitivity", false, 0, 3, 0, kPlain, true},
    {137, "sustain_time_auto", false, 500, 5000, 1000, kPlain, true},
    {138, "release_time_auto", false, 500, 5000, 1000, kPlain, true},
    {139, "vibrato_gain_gamma", false, 0, 5, 1, kPlain, true},
    {140, "vibrato_gain_zeta", false, 0, 5, 1, kPlain, true},
    {141, "legato_intepolation_time", false, 1, 200, 30, kPlain, true},
    {142, "breath_tune", true, 0, 1, 0, kOnOff, true},
};
constexpr int kValueCount = static_cast<int>(sizeof(kValues) / sizeof(kValues[0]));
// Pins the number of rows, so that a row lost or added by accident stops the build.
static_assert(kValueCount == 87);

// The element type of a table: one float or one int per note, or for kLevelTable a curve of 128
// levels per note.
enum TableKind { kFloatTable, kIntTable, kLevelTable };
struct TableRow {
    int id;
    const char* key;
    TableKind kind;
};
// The order of the two kLevelTable rows matters: 25 comes first and lands in level_tables[0], 107
// in level_tables[1], and SetUpBrass wires the model by those positions. A third such row would
// need a larger array.
constexpr TableRow kTables[] = {
    {12, "reed_height", kFloatTable},   {14, "reed_freq", kFloatTable},
    {17, "reed_mass", kFloatTable},     {20, "reed_Q", kFloatTable},
    {25, "reed_baU", kLevelTable},      {28, "reed_deph", kFloatTable},
    {50, "freq_shift", kFloatTable},    {55, "gamma_coef", kFloatTable},
    {58, "note_corresp_table", kIntTable}, {65, "reed_width", kFloatTable},
    {68, "length_correction", kIntTable}, {85, "tube_D", kIntTable},
    {86, "reg_D", kIntTable},           {95, "gamma_min", kFloatTable},
    {96, "gamma_max", kFloatTable},     {107, "zeta_tuning", kLevelTable},
    {128, "vel_ref_tuning", kIntTable}, {130, "gamma_ref_tuning", kFloatTable},
    {131, "baU_pitch", kFloatTable},    {132, "tuning_done", kIntTable},
};
constexpr int kTableCount = static_cast<int>(sizeof(kTables) / sizeof(kTables[0]));
static_assert(kTableCount == 20);

// The registration order, which is also the order of the state lines.
constexpr int kOrder[] = {
    1,   134, 2,   37,  52,  54,  4,   3,   5,   6,   10,  47,  48,  82,  80,  81,  9,   8,   7,   40,  39, 41,
    43,  136, 42,  45,  44,  46,  13,  14,  49,  50,  19,  20,  21,  22,  23,  24,  25,  107, 26,  27,  28, 29,
    38,  133, 83,  142, 111, 79,  59,  69,  53,  35,  31,  141, 74,  91,  76,  75,  77,  138, 137, 30,  51, 33,
    139, 140, 34,  11,  12,  15,  65,  16,  127, 129, 17,  128, 132, 130, 131, 18,  32,  55,  56,  95,  93, 96,
    94,  73,  58,  57,  60,  61,  62,  63,  64,  67,  66,  68,  85,  86,  70,  71,  72,  36,  78,
};
// 87 values and 20 tables make 107 entries. The check covers the length; each id must also occur
// once and have a row in kValues or kTables.
static_assert(sizeof(kOrder) / sizeof(kOrder[0]) == BrassType::kParameters);

// The state of one module. The model holds pointers into the tables and into itself, and by_id
// points at the members here, so the object must stay where it was built.
struct BrassState final : BrassListener {
    // The record this state belongs to. Post and OnBlockEnd dereference it, so nothing may be
    // posted before create_brass has set it.
    t_module* self = nullptr;
    BrassModel model;
    // Both arrays have a slot for each row, but row i uses floats[i] or ints[i], not both. This
    // keeps the row index usable for either class.
    FloatParam floats[kValueCount];
    IntParam ints[kValueCount];
    // The lookup used nearly everywhere: index by id, null where an id is not in use.
    Parameter* by_id[kMaxId] = {};
    ArrayParameter<float> float_tables[kTableCount];
    ArrayParameter<int> int_tables[kTableCount];
    ArrayParameter<t_note_vel_control> level_tables[2];

    // Gives 0 for an id without a parameter, so callers need no test of their own; the id itself
    // must lie within 0 to 142.
    double V(int id) const { return by_id[id] ? by_id[id]->GetInternalValue() : 0.0; }
    // Rounds to the nearest integer instead of cutting off, so 2.9999 read from a float becomes 3.
    int I(int id) const { return static_cast<int>(std::lround(V(id))); }
    // Changes what a parameter shows without calling an action, so a caller that wants the model
    // to follow has to update it as well.
    void SetView(int id, double v) {
        if (by_id[id]) by_id[id]->SetInternalValue(static_cast<float>(v));
    }
    // Sends the integer form of the value to the interface, if one is attached. It is normally
    // called right after SetView, as the value is read from the parameter.
    void Post(int id) {
        if (self->gui_writer && by_id[id]) self->gui_writer->PostInt(self, id, by_id[id]->GetOldSchoolIntValue());
    }
    // Returns the address of the table's elements, or null if no float table has the id. The model
    // keeps these addresses, so the vectors must not change size after setup.
    float* FloatTable(int id) {
        for (int i = 0; i < kTableCount; ++i)
            if (float_tables[i].id == id) return float_tables[i].elements.data();
        return nullptr;
    }
    int* IntTable(int id) {
        for (int i = 0; i < kTableCount; ++i)
            if (int_tables[i].id == id) return int_tables[i].elements.data();
        return nullptr;
    }

    void SyncSettings() noexcept;
    // Despite the array's name, 1 marks a note as still to be calibrated: edits set it, and the
    // display parameter 133 goes back to 0 when a calibration is reported.
    void FlagAll() noexcept { std::fill_n(model.t.tuning_done, kBrassNotes, 1); }
    void PerNoteEdit(float* table, double v, bool live) noexcept;
    void ResetInstrument() noexcept;
    void Changed(int id, int mode) noexcept;

    void OnNoteStart(int n) override;
    void OnBlockEnd() override;
    // The note number is not needed, because 133 is a single lamp for the note being worked on.
    void OnCalibrated(int) override {
        SetView(133, 0);
        Post(133);
    }
};

BrassState& StateOf(t_module* m) { return *module_state_as<BrassState>(m); }

// Copies the values the model reads as plain settings. It copies the whole set each time, so
// callers need not know which one changed. Parameters absent here, such as the angle 3, reach the
// model through their action.
void BrassState::SyncSettings() noexcept {
    BrassSettings& s = model.set;
    s.tube_radius = V(4);
    s.tube_losses_gain = V(7);
    s.tube_radius_rad = V(10);
    s.ap = V(36);
    s.embouchure_length = V(39);
    s.embouchure_radius = V(40);
    s.cup_radius = V(42);
    s.loss_embouchure = V(43);
    s.loss_embouchure_rad = V(44);
    s.embouchure_gain = V(45);
    s.overblow_note = I(8);
    s.burger_coef = V(9);
    s.register_hole = V(78);
    s.reed_frequency = V(13);
    s.reed_quality_factor = V(19);
    s.reed_gain = V(21);
    s.reed_phase_lag = V(27);
    s.reed_mu = V(16);
    s.reed_H = V(11);
    s.reed_W = V(15);
    s.Psi = V(18);
    s.reed_opening = V(22);
    s.reed_viscosity = V(23);
    s.reed_flow_inertia = V(26);
    s.noise_gain = V(33);
    s.noise_color = V(34);
    s.vibrato_gain_gamma = V(139);
    s.vibrato_gain_zeta = V(140);
    s.breath_sensitivity = V(136);
    s.attack_mod = V(91);
    s.z_cor = V(35);
    s.transient_nb_periods = I(81);
    s.pitchtrack_wait = I(82);
    s.tuning_param_first_step = V(80);
    s.hole_closing_time = V(30);
    s.piston = I(47);
    s.pitchbase = I(48);
}

// Writes an edited value into a per-note table. In coarse mode one value serves all notes and the
// tables stay untouched. Otherwise the current note is set, or every note when full_range is on:
// with note 60 sounding and full_range off, only table[60] changes. A live edit flags the same
// notes for calibration.
void BrassState::PerNoteEdit(float* table, double v, bool live) noexcept {
    if (model.coarse != 0) return;
    table[model.note] = static_cast<float>(v);
    if (live) model.t.tuning_done[model.note] = 1;
    if (model.full_range) {
        std::fill_n(table, kBrassNotes, static_cast<float>(v));
        if (live) FlagAll();
    }
}

void BrassState::OnNoteStart(int n) {
    // The corresponding note is shown in coarse mode too, unlike the values below.
    SetView(57, model.t.note_corresp[n]);
    Post(57);
    // In coarse mode the value parameters hold the settings for the whole instrument, so the
    // tables must not overwrite them.
    if (model.coarse == 0) {
        const BrassTables& t = model.t;
        const struct {
            int id;
            double v;
        } views[] = {
            {56, t.gamma_coef[n]},  {93, t.gamma_min[n]},    {94, t.gamma_max[n]},          {49, t.freq_shift[n]},
            {13, t.reed_freq[n]},   {27, t.reed_deph[n]},    {19, t.reed_Q[n]},             {16, t.reed_mass[n]},
            {11, t.reed_height[n]}, {15, t.reed_width[n]},   {127, static_cast<double>(t.vel_ref_tuning[n])},    {129, t.gamma_ref_tuning[n]},
            {133, static_cast<double>(t.tuning_done[n])},
        };
        // Shows the new note's table entries in the single-value parameters, so that the next edit
        // starts from what this note uses.
        for (const auto& v : views) {
            SetView(v.id, v.v);
            Post(v.id);
        }
        // The views were just replaced without an action, so the settings are copied again for the
        // note to sound with its own lip values.
        SyncSettings();
    }
}

void BrassState::OnBlockEnd() {
    // Parameters 24, 32, 73 and 63 are made to follow the model's running values, so a reader sees
    // what is playing now and not the last value that was set.
    SetView(24, model.Ua);
    SetView(32, model.zeta);
    SetView(73, model.gamma_s);
    SetView(63, model.ratio);
    for (int id : {73, 24, 63, 32}) {
        if (self->gui_writer && by_id[id]) self->gui_writer->PostInt(self, id, by_id[id]->GetOldSchoolIntValue());
    }
}

// The built-in instrument: geometry and lip values that play well together.
void BrassState::ResetInstrument() noexcept {
    BrassModel& b = model;
    // Empties the stored waves, which belong to the old geometry and would go on sounding in the
    // new one.
    std::fill(b.ring_store.begin(), b.ring_store.end(), 0.0);
    // Ends a lip ramp in progress by putting its value and its target on the present coefficient.
    b.lip_ramp = b.lip_ramp_target = b.lip.Da;
    b.lip_ramp_step = 0;
    const struct {
        int id;
        float v;
    } first[] = {{7, 1.027988f}, {43, 1.048382f}, {45, 1.027988f}, {21, 2.0f}, {42, 0.006344f}};
    for (const auto& s : first) {
        SetView(s.id, s.v);
        Post(s.id);
    }
    SetView(40, 0.00154f);
    SetView(39, 0.01633f);
    Post(40);
    Post(39);
    SetView(4, 0.002098f);
    Post(4);
    // Written directly because SetView runs no action. 2 degrees are 2 * pi / 180 = 0.0349
    // radians, which matches the 2.0000238 shown by parameter 3 below.
    b.tube_theta = 0.034907;
    const struct {
        int id;
        float v;
    } second[] = {{3, 2.0000238f}, {23, 0.4f}, {26, 1.0f}, {22, 0.4f}, {35, 0.075f}};
    for (const auto& s : second) {
        SetView(s.id, s.v);
        Post(s.id);
    }
    // The views above are only parameters so far; the bore and lip tables are computed from the
    // settings, so the copy has to come first.
    SyncSettings();
    // Both records of the length corrections are cleared before the bore is computed, so that no
    // old correction enters the new delays.
    std::fill_n(b.t.length_correction, kBrassNotes, 0);
    std::fill(std::begin(b.correction_copy), std::end(b.correction_copy), 0);
    b.UpdateBore();
    for (int n = 0; n < kBrassNotes; ++n) {
        b.t.note_corresp[n] = n;
        b.t.freq_shift[n] = 0;
        b.t.reed_freq[n] = 3149.6062f;
        b.t.reed_deph[n] = 45;
        b.t.reed_Q[n] = 0.5f;
        b.t.reed_mass[n] = 0.025f;
        b.t.baU_pitch[n] = 0;
    }
    // The lip tables are derived from the per-note values written in the loop above, so they come
    // after it.
    b.UpdateZetaTable();
    b.UpdateBetaxTable();
    b.UpdateBetauTable();
    for (int n = 0; n < kBrassNotes; ++n) {
        // Each note starts with a flat curve: all 128 levels hold its note_zeta. The loop
        // therefore has to run after the tables have been updated.
        std::fill_n(b.t.zeta_tuning[n].level, 128, static_cast<double>(b.note_zeta[n]));
        std::fill_n(b.t.reed_baU[n].level, 128, 0.0);
    }
}

// ---- parameter actions -------------------------------------------------------
// What a changed parameter does to the model, one row per parameter (rows may
// share an action). A parameter with no row is read where it is used.

struct Change {
    BrassState& state;
    BrassModel& b;
    int id;
    double v;  // the parameter's value
    int on;    // its old-school integer (the action switches)
    bool live;  // a message (not a loaded state)

    // A loaded state brings its own calibration marks in table 132, so loading must not flag the
    // notes again.
    void FlagIfLive() const noexcept {
        if (live) state.FlagAll();
    }
    // Reposts the value parameter 32 already holds; nothing is computed here.
    void PostZeta() const noexcept { state.Post(32); }
    void PerNoteEdit(float* table) const noexcept { state.PerNoteEdit(table, v, live); }
    // A length in milliseconds as samples (and its inverse, where kept).
    void Length(double& len, double* inv) const noexcept {
        // At 48000 Hz, 10 ms come to about 480 samples. The inverse lets a ramp multiply by 1/480
        // for its step instead of dividing, and it must be renewed together with the length.
        len = BrassModel::Samples(v, b.fs);
        if (inv) *inv = 1.0 / len;
    }
};
using ChangeAction = void (*)(const Change&) noexcept;
struct ParameterAction {
    int id;
    ChangeAction action;
};

// Shared actions.
void Bore(const Change& c) noexcept { c.b.UpdateBore(); }
// For geometry changes that make the stored calibration of the notes out of date; plain Bore
// leaves the marks alone.
void BoreFlagged(const Change& c) noexcept {
    c.b.UpdateBore();
    c.FlagIfLive();
}
void ZetaAndBetau(const Change& c) noexcept {
    c.b.UpdateZetaTable();
    c.b.UpdateBetauTable();
}
void NoteFilters(const Change& c) noexcept {
    // Covers the 76 notes from 20 to 95 and reuses their present lengths, so the filters change
    // while the tuning of the bore does not.
    for (int n = 20; n <= 95; ++n) c.b.ComputeNoteFilters(c.b.note_length[n], n);
}
// The tuning parameter that the control mode does not drive ramps to the
// value; the other takes it at once.
void RampOr(const Change& c, int tuning_mode, double& direct) noexcept {
    // Outside tuning, control_mode is kControlTuneZeta, so a change of 24 ramps towards its target
    // while a change of 32 is stored in zeta at once.
    BrassModel& b = c.b;
    if (b.control_mode == tuning_mode) {
        b.note_ramp_target = c.v;
        // The distance is spread over the interpolation length: from 0.2 to 0.5 in 480 samples is
        // 0.3 / 480 = 0.000625 per sample. Without a ramp variable just the target is kept.
        if (b.note_ramp_value) b.note_ramp_step = (c.v - *b.note_ramp_value) * b.inv_interp;
    } else {
        direct = c.v;
    }
}
void LengthCorrection(const Change& c) noexcept {
    // These parameters act as buttons: a value of 1 moves the length by one step, and the return
    // to 0 must not move it again.
    if (c.on != 1) return;
    BrassModel& b = c.b;
    // 66 lengthens by one and 67 shortens by one.
    const int d = c.id == 66 ? 1 : -1;
    b.t.length_correction[b.note] += d;
    b.correction_copy[b.note] += d;
    // The delay of the current note is moved directly, without a new bore computation, and passes
    // through BoundDelay to stay within the limits of the delay line.
    b.total_delay[b.note] = BrassModel::BoundDelay(static_cast<double>(b.total_delay[b.note]) + d);
    if (c.live) b.t.tuning_done[b.note] = 1;
}
// Both filter values enter each build, so changing either of them uses the present value of the
// other.
void PitchTrackingFilters(const Change& c) noexcept { c.b.BuildPitchTrackingFilters(c.state.V(61), c.state.V(62)); }

// Each action runs after SyncSettings, so it can rely on the settings already holding the new
// value. The order of the rows is free, as they are looked up by id.
constexpr ParameterAction kActions[] = {
    // tables changed directly by their owner
    {12,
     [](const Change& c) noexcept {
         c.b.UpdateZetaTable();
         c.b.UpdateBetauTable();
         c.b.UpdateBetaxTable();
     }},
    {14, ZetaAndBetau},
    {17, ZetaAndBetau},
    {65,
     [](const Change& c) noexcept {
         c.b.UpdateZetaTable();
         c.b.UpdateBetaxTable();
     }},
    {25,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         // Picks one bias per note from its curve of 128 levels, at the reference velocity held by
         // parameter 127, whose default is 64. The clamp keeps that velocity inside the curve.
         for (int n = 0; n < kBrassNotes; ++n)
             b.t.baU_pitch[n] = static_cast<float>(b.t.reed_baU[n].level[std::clamp(c.state.I(127), 0, 127)]);
     }},
    // actions
    {1,
     [](const Change& c) noexcept {
         // Reacts to a message and not to a loaded state, which would otherwise lose the values it
         // had just restored. All notes are flagged after the reset, because their calibration
         // belonged to the old instrument.
         if (c.live && c.on == 1) {
             c.state.ResetInstrument();
             c.state.FlagAll();
         }
     }},
    {134,
     [](const Change& c) noexcept {
         if (c.live && c.on == 1) c.state.FlagAll();
     }},
    {2,
     [](const Change& c) noexcept {
         if (c.on == 1) c.b.TuneInstrument();
     }},
    // bore and mouthpiece
    {3,
     [](const Change& c) noexcept {
         // The model wants radians while the parameter is in degrees: 5 degrees become about
         // 0.0873. The angle is stored first because the bore computation reads it.
         c.b.tube_theta = c.v * kPi / 180.0;
         BoreFlagged(c);
     }},
    {4,
     [](const Change& c) noexcept {
         // The radius affects the note filters and two lip tables, which are refreshed here
         // without computing the whole bore again.
         NoteFilters(c);
         c.b.UpdateZetaTable();
         c.b.UpdateBetaxTable();
         c.FlagIfLive();
         c.PostZeta();
     }},
    {5,
     [](const Change& c) noexcept {
         // The switch becomes a factor: 0 gives +1 and 1 gives -1. It has to be set before the
         // bore is recomputed.
         c.b.tube_end_sign = c.state.I(5) == 0 ? 1.0 : -1.0;
         BoreFlagged(c);
     }},
    {6,
     [](const Change& c) noexcept {
         c.b.radiation_sign = c.state.I(6) == 0 ? 1.0 : -1.0;
         Bore(c);
     }},
    {7, Bore},
    {10, Bore},
    {43, Bore},
    {44, Bore},
    {45, Bore},
    {8,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         b.UpdateBore();
         // Flags the current note and all notes above it: with note 60, entries 60 to the end.
         // Lower notes keep their calibration, and the clamp covers a note number outside the
         // table.
         if (c.live) std::fill(b.t.tuning_done + std::clamp(b.note, 0, 127), b.t.tuning_done + kBrassNotes, 1);
     }},
    {36, NoteFilters},
    {39, BoreFlagged},
    {40, BoreFlagged},
    {42, BoreFlagged},
    {41,
     [](const Change& c) noexcept {
         c.b.emb_theta = c.v * kPi / 180.0;
         BoreFlagged(c);
     }},
    {46,
     [](const Change& c) noexcept {
         c.b.localized = c.state.I(46) != 0 ? 1 : 0;
         Bore(c);
     }},
    // lip
    {11,
     [](const Change& c) noexcept {
         // Edits the table first, because the updates that follow derive their results from it.
         // The same order holds for the other lip values below.
         c.PerNoteEdit(c.b.t.reed_height);
         c.b.UpdateZetaTable();
         c.b.UpdateBetaxTable();
         c.b.UpdateBetauTable();
         c.PostZeta();
     }},
    {13,
     [](const Change& c) noexcept {
         c.PerNoteEdit(c.b.t.reed_freq);
         // The lip takes the new frequency even in coarse mode, where the table edit above does
         // nothing.
         c.b.RetuneLip(c.v);
         ZetaAndBetau(c);
         c.PostZeta();
     }},
    {15,
     [](const Change& c) noexcept {
         c.PerNoteEdit(c.b.t.reed_width);
         c.b.UpdateZetaTable();
         c.b.UpdateBetaxTable();
         c.PostZeta();
     }},
    {16,
     [](const Change& c) noexcept {
         c.PerNoteEdit(c.b.t.reed_mass);
         ZetaAndBetau(c);
         c.PostZeta();
     }},
    {18,
     [](const Change& c) noexcept {
         c.b.UpdateBetauTable();
         c.b.UpdateBetaxTable();
         c.FlagIfLive();
     }},
    {19,
     [](const Change& c) noexcept {
         c.PerNoteEdit(c.b.t.reed_Q);
         c.b.UpdateReed();
     }},
    {21,
     [](const Change& c) noexcept {
         c.b.UpdateReed();
         c.FlagIfLive();
     }},
    {27,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         c.PerNoteEdit(b.t.reed_deph);
         // Starts the fade again from the old coefficient. It has to be saved before UpdateReed
         // replaces it, or there would be nothing to fade from.
         b.fade_Bl = 0;
         b.prev_lip.Dm = b.lip.Dm;
         b.UpdateReed();
     }},
    {29,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         b.mode_sign = c.state.I(29) == 0 ? 1.0 : -1.0;
         b.UpdateReed();
         // The sign may have flipped, so the ramp is placed on the new coefficient directly rather
         // than sliding there from the old one.
         b.lip_ramp = b.lip_ramp_target = b.lip.Da;
         b.lip_ramp_step = 0;
     }},
    {38,
     [](const Change& c) noexcept {
         // The polarity is the reverse of the other sign switches: 0 gives -1 and 1 gives +1.
         c.b.choc_sign = c.state.I(38) == 0 ? -1.0 : 1.0;
         c.FlagIfLive();
     }},
    {24, [](const Change& c) noexcept { RampOr(c, kControlTuneZeta, c.b.Ua); }},
    {32, [](const Change& c) noexcept { RampOr(c, kControlTuneUa, c.b.zeta); }},
    {49,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         // The shift is measured from the note frequencies, which the lip follows only in
         // strong_reed mode. A loaded state already brings the shifts in table 50.
         if (!c.live || b.strong_reed != 1) return;
         b.t.freq_shift[b.note] = static_cast<float>(c.v);
         if (b.coarse == 0) {
             // Recomputes every note's lip frequency from its own shift: a note of 440 Hz with a
             // shift of 5 gets 435 Hz.
             for (int n = 0; n < kBrassNotes; ++n) b.t.reed_freq[n] = static_cast<float>(b.freq[n] - b.t.freq_shift[n]);
             b.RetuneLip(b.t.reed_freq[b.note]);
         } else {
             // In coarse mode the lip frequency is the common parameter 13. Changing the view does
             // not reach the settings, so they are copied before the lip is retuned.
             c.state.SetView(13, c.state.V(13) - c.v);
             c.state.SyncSettings();
             b.RetuneLip(c.state.V(13));
         }
         b.UpdateZetaTable();
         c.state.FlagAll();
     }},
    {53,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         b.strong_reed = c.state.I(53) != 0 ? 1 : 0;
         if (b.strong_reed == 1)
             for (int n = 0; n < kBrassNotes; ++n) b.t.reed_freq[n] = static_cast<float>(b.freq[n] - b.t.freq_shift[n]);
         c.FlagIfLive();
     }},
    // per-note views changed live
    {56,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         // Written here and not through PerNoteEdit, so the notes are not flagged: a change of
         // this factor leaves their calibration valid.
         if (c.live && b.coarse == 0) {
             b.t.gamma_coef[b.note] = static_cast<float>(c.v);
             if (b.full_range) std::fill_n(b.t.gamma_coef, kBrassNotes, static_cast<float>(c.v));
         }
     }},
    {93,
     [](const Change& c) noexcept {
         // The table behind this view is a parameter of its own, 95, so a load must not write the
         // single value over it.
         if (c.live) c.state.PerNoteEdit(c.b.t.gamma_min, c.v, true);
     }},
    {94,
     [](const Change& c) noexcept {
         if (c.live) c.state.PerNoteEdit(c.b.t.gamma_max, c.v, true);
     }},
    {129, [](const Change& c) noexcept { c.PerNoteEdit(c.b.t.gamma_ref_tuning); }},
    {57,
     [](const Change& c) noexcept {
         if (!c.live) return;
         // The entry is a note number, so it is kept within 0 to 127.
         c.b.t.note_corresp[c.b.note] = std::clamp(c.state.I(57), 0, 127);
         c.state.FlagAll();
     }},
    // switches
    {59, [](const Change& c) noexcept { c.b.coarse = c.state.I(59) != 0; }},
    {69, [](const Change& c) noexcept { c.b.full_range = c.state.I(69) != 0; }},
    {70, [](const Change& c) noexcept { c.b.transient = c.state.I(70) != 0; }},
    {64,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         b.correct = c.state.I(64) != 0;
         // While tuning runs, correction stays on whatever the message asks for. The parameter is
         // set to 0, and the end of tuning reads that 0 as the setting to return to.
         if (b.tuning) {
             b.correct = 1;
             c.state.SetView(64, 0);
             c.state.Post(64);
         }
     }},
    {72,
     [](const Change& c) noexcept {
         BrassModel& b = c.b;
         // Tuning forces these switches in the model but leaves parameters 59, 64 and 70 as they
         // are, so the branch below can restore the previous choice from them.
         if (c.state.I(72) != 0) {
             b.tuning = 1;
             b.correct = 1;
             b.transient = 0;
             b.coarse = 0;
             b.env_code = kEnvSustain;
             return;
         }
         b.tuning = 0;
         b.tuning_state = kTuningIdle;
         b.transient = c.state.I(70) != 0;
         b.coarse = c.state.I(59) != 0;
         b.correct = c.state.I(64) != 0;
         b.control_mode = kControlTuneZeta;
         // Leaves the ramps where the sound is: the targets take the present zeta and Ua, so
         // ending the tuning causes no jump.
         b.level_ramp_target = b.zeta;
         b.note_ramp_table = b.t.baU_pitch;
         // Points the per-note ramp back at Ua, the arrangement that control_mode kControlTuneZeta
         // expects and that RampOr relies on.
         b.note_ramp_value = &b.Ua;
         b.note_ramp_target = b.Ua;
         b.tuned_value = &b.zeta;
         b.bound_hi = 4;
         b.bound_lo = 0;
         b.tuning_direction = -1;
         b.env_code = kEnvRelease;
         // Brings all the level values to 0, so the note held for tuning stops instead of sounding
         // on.
         b.gamma = b.note_level = b.gamma_s = b.env_target = 0;
     }},
    {66, LengthCorrection},
    {67, LengthCorrection},
    {73, [](const Change& c) noexcept { c.b.gamma = c.v; }},
    {79,
     [](const Change& c) noexcept {
         // Either position of the switch sets the wheel code back to its starting value.
         c.b.mod_wheel_flag = c.state.I(79) != 0;
         c.b.wheel_code = kWheelVelocity;
     }},
    {83, [](const Change& c) noexcept { c.b.breath_code = c.state.I(83) != 0 ? kBreathOn : kBreathOff; }},
    {61, PitchTrackingFilters},
    {62, PitchTrackingFilters},
    {71, [](const Change& c) noexcept { c.b.BuildTransientFilters(c.state.V(71)); }},
    // lengths
    {30, [](const Change& c) noexcept { c.b.hole_step = 1.0 / std::floor(c.v * c.b.fs / 1000.0 + 1.0); }},
    {51, [](const Change& c) noexcept { c.b.slide_step = 1.0 / std::floor(c.v * c.b.fs / 1000.0 + 1.0); }},
    {31, [](const Change& c) noexcept { c.Length(c.b.interp_len, &c.b.inv_interp); }},
    {141, [](const Change& c) noexcept { c.Length(c.b.legato_len, &c.b.inv_legato); }},
    {74, [](const Change& c) noexcept { c.Length(c.b.attack1_len, &c.b.inv_attack1); }},
    {76, [](const Change& c) noexcept { c.Length(c.b.attack2_len, &c.b.inv_attack2); }},
    {77, [](const Change& c) noexcept { c.Length(c.b.release_len, &c.b.inv_release); }},
    {137, [](const Change& c) noexcept { c.Length(c.b.sustain_auto_len, nullptr); }},
    {138, [](const Change& c) noexcept { c.Length(c.b.release_auto_len, &c.b.inv_release_auto); }},
    // A sustain time of 0 would leave no sustain level: the attack aims at the top of the range.
    {75, [](const Change& c) noexcept { c.b.sustain_factor = c.v > 0.0 ? 1.0 / c.v : 1e30; }},
};

// The actions by parameter id (null: none).
constexpr auto kActionById = [] {
    // Turns the rows into an array indexed by id at compile time, so that Changed finds an action
    // without a search. Ids without a row stay null.
    std::array<ChangeAction, kMaxId> by_id{};
    for (const ParameterAction& a : kActions) {
        // Two actions for one parameter would leave the first unused: no build.
        if (a.id < 0 || a.id >= kMaxId || by_id[static_cast<size_t>(a.id)]) throw "a parameter has two actions";
        by_id[static_cast<size_t>(a.id)] = a.action;
    }
    return by_id;
}();

// The entry for every parameter change. It copies the settings, rebuilds the delays after a load,
// and then runs the action of the id, telling it whether the change came from a message.
void BrassState::Changed(int id, int mode) noexcept {
    // Other kinds of change need nothing from the model and are ignored.
    if (mode != PARAM_CHANGED_LOADED && mode != PARAM_CHANGED_MESSAGE) return;
    SyncSettings();
    // BrassSetSampleRate only stores the rate, so a load builds the delays for it here, before an
    // action works on them.
    if (mode == PARAM_CHANGED_LOADED) model.RebuildDelays(model.sample_rate);
    if (id < 0 || id >= kMaxId || !kActionById[static_cast<size_t>(id)]) return;  // read where it is used
    const int on = by_id[id] ? by_id[id]->GetOldSchoolIntValue() : 0;
    kActionById[static_cast<size_t>(id)](Change{*this, model, id, V(id), on, mode == PARAM_CHANGED_MESSAGE});
}

void BrassParameterChanged(t_module* m, int32_t id, int32_t mode) { StateOf(m).Changed(id, mode); }

void BrassProcess(t_module* m, int32_t frames) {
    BrassState& s = StateOf(m);
    // Seven inputs and two outputs, the sound and the fundamental, in port order from 1.
    const float* in[7];
    for (int i = 0; i < 7; ++i) in[i] = module_input_buffer(m, i + 1);
    float* out = module_output_buffer(m, 1);
    float* fundamental = module_output_buffer(m, 2);
    // If any port has no buffer, the model is called with 0 frames, so its sample loop has nothing
    // to read or write through a null pointer.
    const bool bound = std::all_of(std::begin(in), std::end(in), [](const float* p) { return p != nullptr; }) && out &&
                       fundamental;
    s.model.Process(in[0], in[1], in[2], in[3], in[4], in[5], in[6], out, fundamental, bound ? frames : 0);
}

void BrassSetSampleRate(t_module* m, int32_t rate) {
    // A rate of 0 or less is ignored and the previous one stays, since lengths and steps are
    // computed from it.
    if (rate > 0) StateOf(m).model.sample_rate = static_cast<float>(rate);
}

// The parameters and tables of a new state, and the model set up from their
// defaults; may throw std::bad_alloc, false (with a message) when the model
// finds no memory.
bool SetUpBrass(BrassState& s, float sample_rate) {
    for (int i = 0; i < kValueCount; ++i) {
        const ValueRow& r = kValues[i];
        Parameter* p;
        if (r.is_int) {
            s.ints[i].Init(r.id, r.min, r.max, r.def, r.key, r.display);
            p = &s.ints[i];
        } else {
            s.floats[i].Init(r.id, r.min, r.max, r.def, r.key, r.display);
            p = &s.floats[i];
        }
        s.by_id[r.id] = p;
    }
    // Counts the level tables as they are met, so their position follows the order of kTables.
    int level = 0;
    for (int i = 0; i < kTableCount; ++i) {
        const TableRow& r = kTables[i];
        if (r.kind == kFloatTable) {
            s.float_tables[i].id = r.id;
            s.float_tables[i].name = r.key;
            // Sized once, before the addresses are taken below. Resizing later would leave the
            // model with dangling pointers.
            s.float_tables[i].elements.assign(kBrassNotes, 0.0f);
            s.by_id[r.id] = &s.float_tables[i];
        } else if (r.kind == kIntTable) {
            s.int_tables[i].id = r.id;
            s.int_tables[i].name = r.key;
            s.int_tables[i].elements.assign(kBrassNotes, 0);
            s.by_id[r.id] = &s.int_tables[i];
        } else {
            ArrayParameter<t_note_vel_control>& lt = s.level_tables[level++];
            lt.id = r.id;
            lt.name = r.key;
            lt.elements.assign(kBrassNotes, t_note_vel_control{});
            s.by_id[r.id] = &lt;
        }
    }
    // Gathers the addresses of the parameters' own storage. The parameters keep ownership, and
    // since no copy exists, a table edited by a message or a load is at once the one the model
    // reads.
    BrassTables t;
    t.reed_height = s.FloatTable(12);
    t.reed_freq = s.FloatTable(14);
    t.reed_mass = s.FloatTable(17);
    t.reed_Q = s.FloatTable(20);
    t.reed_deph = s.FloatTable(28);
    t.freq_shift = s.FloatTable(50);
    t.gamma_coef = s.FloatTable(55);
    t.reed_width = s.FloatTable(65);
    t.gamma_min = s.FloatTable(95);
    t.gamma_max = s.FloatTable(96);
    t.gamma_ref_tuning = s.FloatTable(130);
    t.baU_pitch = s.FloatTable(131);
    t.note_corresp = s.IntTable(58);
    t.length_correction = s.IntTable(68);
    t.tube_D = s.IntTable(85);
    t.reg_D = s.IntTable(86);
    t.vel_ref_tuning = s.IntTable(128);
    t.tuning_done = s.IntTable(132);
    t.reed_baU = s.level_tables[0].elements.data();
    t.zeta_tuning = s.level_tables[1].elements.data();

    BrassModel& b = s.model;
    // The model receives the table addresses here, so the tables must already exist. A failure
    // ends the setup and the module is not created.
    if (!b.Init(sample_rate, t)) {
        qvn::os::SayProblem("ERROR %s: out of memory\n", kFactory);
        return false;
    }
    b.listener = &s;
    // The bore and the lip are computed from the settings, so the defaults are copied first.
    s.SyncSettings();
    b.UpdateBore();
    // The lip frequency as an angular frequency: the default 2205.2283 Hz gives about 13856
    // radians per second.
    b.omega_r = 6.28318530717958 * s.V(13);
    const auto len = [&b](double ms) { return static_cast<double>(BrassModel::Samples(ms, b.fs)); };
    b.interp_len = len(s.V(31));
    b.inv_interp = 1.0 / b.interp_len;
    b.legato_len = len(s.V(141));
    b.inv_legato = 1.0 / b.legato_len;
    b.attack1_len = len(s.V(74));
    b.inv_attack1 = 1.0 / b.attack1_len;
    b.attack2_len = len(s.V(76));
    b.inv_attack2 = 1.0 / b.attack2_len;
    b.release_len = len(s.V(77));
    b.inv_release = 1.0 / b.release_len;
    b.sustain_auto_len = len(s.V(137));
    b.release_auto_len = len(s.V(138));
    b.inv_release_auto = 1.0 / b.release_auto_len;
    // The default of 1 gives a factor of 1. A later value of 0 is handled by the action of
    // parameter 75.
    b.sustain_factor = 1.0 / s.V(75);
    // The added 1 keeps the divisor at 1 or more, so a time of 0 finishes in a single step. The
    // default 10 ms at 44100 Hz gives 1 / floor(441 + 1) = 1 / 442 per sample.
    b.hole_step = 1.0 / std::floor(s.V(30) * b.fs / 1000.0 + 1.0);
    b.slide_step = 1.0 / std::floor(s.V(51) * b.fs / 1000.0 + 1.0);
    b.UpdateReed();
    // With the previous lip equal to the present one, the first block has no old coefficients to
    // fade from.
    b.prev_lip = b.lip;
    b.ClearHistory();
    b.BuildPitchTrackingFilters(s.V(61), s.V(62));
    b.BuildTransientFilters(s.V(71));

    // Per-note tables from the parameter defaults, and the lip tables derived from them.
    for (int n = 0; n < kBrassNotes; ++n) {
        t.gamma_min[n] = 0.25f;
        t.gamma_max[n] = 1.1f;
        t.reed_freq[n] = 2205.2283f;
        t.reed_mass[n] = 0.0231f;
        t.reed_height[n] = 0.157402f;
        t.reed_width[n] = 0.01f;
        t.baU_pitch[n] = 0;
        // Each note starts as still to be calibrated.
        t.tuning_done[n] = 1;
        t.vel_ref_tuning[n] = 64;
        t.gamma_ref_tuning[n] = 0.75f;
    }
    // These read the per-note values just written, and the curves filled below start from their
    // result.
    b.UpdateZetaTable();
    b.UpdateBetauTable();
    b.UpdateBetaxTable();
    for (int n = 0; n < kBrassNotes; ++n) {
        std::fill_n(t.zeta_tuning[n].level, 128, static_cast<double>(b.note_zeta[n]));
        std::fill_n(t.reed_baU[n].level, 128, 0.0);
    }
    // The instrument's own lip values; the derived tables keep the values above until a change.
    for (int n = 0; n < kBrassNotes; ++n) {
        t.gamma_coef[n] = 1.0f;
        t.freq_shift[n] = 0;
        t.note_corresp[n] = n;
        t.reed_freq[n] = 649.2283f;
        t.reed_deph[n] = 100;
        t.reed_Q[n] = 0.228268f;
        t.reed_mass[n] = 0.0231f;
        t.reed_height[n] = 0.15f;
        t.reed_width[n] = 0.01f;
    }
    // Outside tuning the per-note ramp drives the flow bias and a change of
    // `zeta` sets the lip section at once.
    b.control_mode = kControlTuneZeta;
    b.note_ramp_table = t.baU_pitch;
    // The ramp writes through this pointer into the model itself, another reason why the state
    // must not move.
    b.note_ramp_value = &b.Ua;
    b.note_ramp_target = 0;
    b.note_ramp_step = 0;
    b.level_ramp_target = 0.211352;
    b.tuned_value = &b.Ua;
    b.bound_hi = 3.5;
    b.bound_lo = -3.5;
    return true;
}

void Nothing(t_module*) {}

}  // namespace

// Returns null unless the record is a brass. Both the type text and the installed callback must
// match before its state is treated as a BrassState.
BrassModel* BrassModelOf(t_module* m) noexcept {
    if (!m || !m->type_key || std::string_view(m->type_key) != BrassType::kTypeKey ||
        m->parameter_changed != BrassParameterChanged)
        return nullptr;
    return &StateOf(m).model;
}

}  // namespace qvn::wave_guide

t_module* create_brass(const char* construction) {
    using namespace qvn::wave_guide;
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    // Copied out so that the setup function can capture the rate by value.
    const float rate = text.sample_rate;
    t_module* m = qvn::NewRecord<BrassState>({.factory = kFactory,
                                              .type_key = BrassType::kTypeKey,
                                              .inputs = BrassType::kInputs,
                                              .outputs = BrassType::kOutputs,
                                              .name = text.name,
                                              .callbacks = {.process = BrassProcess,
                                                            .tick = Nothing,
                                                            .set_sample_rate = BrassSetSampleRate,
                                                            .parameter_changed = BrassParameterChanged}},
                                             qvn::SetUp{[rate](BrassState& s) { return SetUpBrass(s, rate); }});
    if (!m) return nullptr;
    BrassState* s = &StateOf(m);
    // SetUpBrass has already run at this point, so it has to do without self and posts nothing.
    s->self = m;
    for (int id : kOrder) {
        Parameter* p = s->by_id[id];
        int flags = 0;
        // Values marked as not saved get both exclusion flags. Table ids do not occur in kValues,
        // so they keep 0 and take part in the state text.
        for (const ValueRow& r : kValues)
            if (r.id == id && !r.saved) flags = PARAM_NO_LOAD | PARAM_NO_SAVE;
        module_register_parameter(m, p, flags);
    }
    return m;
}
