// The brass record's parameter actions: each of its value parameters moved
// away from its default, alone, changes the note it plays as it did before
// the actions became a table (the digests were taken from the record as it
// stood then, one per parameter, so a failure names the parameter).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/wave_guide/brass.h"
#include "parameters/parameter.h"
#include "tests/support/module_rig.h"
#include "tests/support/sample_digest.h"

namespace wave_guide_test {

namespace {

// The digest of both outputs' note with the parameter of that name moved.
const std::map<std::string, uint64_t> kPlayed = {
    {"reset_instrument", 0xe9346944806a520bull},
    {"tuning_reset", 0xe9346944806a520bull},
    {"tune_instrument", 0xe9346944806a520bull},
    {"dump_instrument", 0xe9346944806a520bull},
    {"impedance", 0xe9346944806a520bull},
    {"corresp_table", 0xe9346944806a520bull},
    {"tube_radius", 0xfb1396827cde9501ull},
    {"tube_theta_degree", 0x6375bddbc65029ebull},
    {"tube_extremity", 0xe9346944806a520bull},
    {"radiation_losses", 0xe9346944806a520bull},
    {"tube_radius_rad", 0x31f8842411a6eb88ull},
    {"piston", 0xe9346944806a520bull},
    {"pitchbase", 0xe9346944806a520bull},
    {"pitchtrack_wait", 0xe9346944806a520bull},
    {"tuning_param_first_step", 0xe9346944806a520bull},
    {"transient_nb_periods", 0xe9346944806a520bull},
    {"burger_coef", 0x933179b18726fe49ull},
    {"overblow_note", 0xe9346944806a520bull},
    {"tube_losses_gain", 0xaa9e0178095bb0d8ull},
    {"embouchure_radius", 0xe9346944806a520bull},
    {"embouchure_length", 0xf71fb4ee7f1815c6ull},
    {"embouchure_conicity", 0xe9346944806a520bull},
    {"loss_embouchure", 0xe9346944806a520bull},
    {"breath_sensitivity", 0xe9346944806a520bull},
    {"cup_radius", 0xe9346944806a520bull},
    {"embouchure_gain", 0xa88c87022899beb9ull},
    {"loss_embouchure_rad", 0xe9346944806a520bull},
    {"localized_variables", 0xe9346944806a520bull},
    {"reed_frequency", 0xc18e934fc8a2d56full},
    {"reed_freq", 0xe9346944806a520bull},
    {"frequency_shift", 0xc67fe1b9affe3ae5ull},
    {"freq_shift", 0xe9346944806a520bull},
    {"reed_quality_factor", 0x3bf937bcf1a48cb4ull},
    {"reed_Q", 0xe9346944806a520bull},
    {"reed_gain", 0xb648c8e746decbc9ull},
    {"reed_opening", 0x25211120eae12dc2ull},
    {"reed_viscosity", 0x3268f929d5e67aaeull},
    {"U_a", 0xb48cb88c65d7d937ull},
    {"reed_baU", 0xe9346944806a520bull},
    {"zeta_tuning", 0xe9346944806a520bull},
    {"reed_flow_inertia", 0x9faefe9189ea587aull},
    {"reed_phase_lag", 0x2fe33d9aa4d85fbcull},
    {"reed_deph", 0xe9346944806a520bull},
    {"mode", 0xe9346944806a520bull},
    {"choc", 0xe9346944806a520bull},
    {"tuning_done_led", 0xe9346944806a520bull},
    {"breath", 0xe9346944806a520bull},
    {"breath_tune", 0xe9346944806a520bull},
    {"tuning_variable", 0xe9346944806a520bull},
    {"mod_wheel", 0xe9346944806a520bull},
    {"coarse", 0xe9346944806a520bull},
    {"full_range", 0xe9346944806a520bull},
    {"strong_reed", 0xe9346944806a520bull},
    {"z_cor", 0xe9346944806a520bull},
    {"intepolation_time", 0xe9346944806a520bull},
    {"legato_intepolation_time", 0xe9346944806a520bull},
    {"attack1_time", 0xab21214a6eb89436ull},
    {"attack_mod", 0x398cc5e37504bca1ull},
    {"attack2_time", 0xe9346944806a520bull},
    {"sustain_time", 0xb85e5a9eb4f412c6ull},
    {"release_time", 0xe619ce1cc8d6629dull},
    {"release_time_auto", 0xe9346944806a520bull},
    {"sustain_time_auto", 0xe9346944806a520bull},
    {"hole_closing_time", 0x4211ba2f2a8f8e56ull},
    {"reed_slide_time", 0xaa3c7266944203feull},
    {"noise_gain", 0x3bc7b0c4baaade51ull},
    {"vibrato_gain_gamma", 0x80ca8168cf3e5f37ull},
    {"vibrato_gain_zeta", 0x62822fbd363e7b84ull},
    {"noise_color", 0xe9346944806a520bull},
    {"reed_H", 0xe9346944806a520bull},
    {"reed_height", 0xe9346944806a520bull},
    {"reed_W", 0xe9346944806a520bull},
    {"reed_width", 0xe9346944806a520bull},
    {"reed_mu", 0xe9346944806a520bull},
    {"vel_ref", 0xe9346944806a520bull},
    {"gamma_ref", 0xe9346944806a520bull},
    {"reed_mass", 0xe9346944806a520bull},
    {"vel_ref_tuning", 0xe9346944806a520bull},
    {"tuning_done", 0xe9346944806a520bull},
    {"gamma_ref_tuning", 0xe9346944806a520bull},
    {"baU_pitch", 0xe9346944806a520bull},
    {"Psi", 0x17c37d62e6fa0bc7ull},
    {"zeta", 0xe58ec24bb958c15aull},
    {"gamma_coef", 0xe9346944806a520bull},
    {"gamma_selector", 0xe9346944806a520bull},
    {"gamma_min", 0xe9346944806a520bull},
    {"gamma_min_selector", 0xe9346944806a520bull},
    {"gamma_max", 0xe9346944806a520bull},
    {"gamma_max_selector", 0xe9346944806a520bull},
    {"gamma_meter", 0xf66466bdba782441ull},
    {"note_corresp_table", 0xe9346944806a520bull},
    {"note_selector", 0xe9346944806a520bull},
    {"pitch_tracking", 0xe9346944806a520bull},
    {"pitch_tracking_bp_Q", 0xf81560c4f1643a34ull},
    {"pitch_tracking_bp_width", 0x1f47ac6cbecff2aeull},
    {"pitch_detected", 0xe9346944806a520bull},
    {"correct_pitch", 0xe9346944806a520bull},
    {"length_correction_minus", 0xe9346944806a520bull},
    {"length_correction_plus", 0xe9346944806a520bull},
    {"length_correction", 0xe9346944806a520bull},
    {"tube_D", 0xe9346944806a520bull},
    {"reg_D", 0xe9346944806a520bull},
    {"transient_filter", 0xe9346944806a520bull},
    {"tr_filter_Q", 0xe9346944806a520bull},
    {"tuning_switch", 0xe9346944806a520bull},
    {"ap", 0x84ee479fb1f0c67full},
    {"register_hole", 0xe9346944806a520bull},
};

// Spells a digest just as the entries of `kPlayed` do, so that a value printed by a failing run
// can be pasted into the table. The text is "0x", 16 zero-padded digits and "ull", 21 characters
// and the terminator, which fits the 24 bytes.
std::string Hex(uint64_t v) {
    char text[24];
    // The cast matches `%llx`: `uint64_t` is plain `unsigned long` on some platforms.
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

using xj3test::Rig;

// Collects the ids and names of the record's parameters from a probe, then plays the same two-note
// phrase once per parameter and compares a digest of the output with the entry of that name. Many
// entries share one digest: for those parameters the check is that the move leaves this phrase as
// it is.
TEST(BrassParameterActions, EachParameterMovedAlonePlaysTheNoteItPlayedBefore) {
    std::vector<std::pair<int, std::string>> params;
    {
        // Built with the same arguments as the rigs below, so that an id found here names the same
        // parameter there. Ids and names are copied out, and the loop needs nothing more from the
        // probe.
        Rig probe(create_brass("44100 1024 horn"));
        for (t_param_link* l = probe.dut->params->first; l; l = l->next)
            if (!l->param->IsStringParameter()) params.push_back({l->param->GetId(), l->param->GetName()});
    }
    // Without a lower bound an empty or cut-short list would let the loop below pass having
    // checked little or nothing.
    ASSERT_GT(params.size(), 80u);
    // The loop only visits parameters the record has, so a table entry whose parameter is gone
    // shows up here alone. Not fatal, so the loop still runs and names the parameters that lack an
    // entry.
    EXPECT_EQ(params.size(), kPlayed.size());
    for (const auto& [id, name] : params) {
        // A fresh record for each parameter: neither an earlier move nor the state left by an
        // earlier note reaches this digest.
        Rig rig(create_brass("44100 1024 horn"));
        Parameter* p = module_find_parameter_by_id(rig.dut, id)->param;
        // The added 0.05 moves a default of 0, which scaling alone would leave in place: 0 asks
        // for 0.05, 1 for 1.3. Set before the first frame, so the whole phrase is played with it.
        rig.Set(id, p->GetInternalValue() * 1.25f + 0.05f);
        // Pitch in octaves from middle C: the second note lies 0.25 octave, three semitones,
        // higher. It changes at frame 3000, the very frame the second gate opens.
        rig.input_fn[1] = [](int64_t k) { return k < 3000 ? 0.0f : 0.25f; };
        rig.input_fn[2] = [](int64_t) { return 0.8f; };
        // Two gates, frames 64 to 2499 and 3000 to 4999. The 500 frames between them and the 1000
        // after the second put both releases into the digest, as well as a start from rest and a
        // later one.
        rig.input_fn[3] = [](int64_t k) { return (k >= 64 && k < 2500) || (k >= 3000 && k < 5000) ? 1.0f : 0.0f; };
        // A square wave of 400 frames, 15 periods in the phrase, so this input is never 0 and
        // keeps changing while the notes sound.
        rig.input_fn[4] = [](int64_t k) { return k % 400 < 200 ? 0.1f : -0.1f; };
        // The input the pressure follows in breath mode, held constant.
        rig.input_fn[6] = [](int64_t) { return 0.6f; };
        rig.Play(6000);
        xj3test::SampleDigest played;
        // Both outputs feed one digest: a change in either fails the check, though the failure
        // doesn't tell which one moved.
        played.Add(rig.Played(1));
        played.Add(rig.Played(2));
        const auto expected = kPlayed.find(name);
        if (expected == kPlayed.end()) {
            // Prints the missing entry in the table's own syntax. The failure isn't fatal, so one
            // run lists every parameter without a digest.
            ADD_FAILURE() << "no digest for " << name << " (id " << id << "): {\"" << name << "\", "
                          << Hex(played.Value()) << "},";
            // `expected` is the end iterator here and must not reach the comparison below.
            continue;
        }
        // Compared as text so that a mismatch prints both digests in the table's form; with a
        // fixed 16 digits, equal text means equal values.
        EXPECT_EQ(Hex(played.Value()), Hex(expected->second)) << name << " (id " << id << ")";
    }
}

}  // namespace wave_guide_test
