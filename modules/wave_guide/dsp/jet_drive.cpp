/*
 * Simulates the air jet that drives a flute or organ mouth, one sample at a time. Build checks the
 * geometry, derives the mouth coefficients, fills the tanh and filter tables and sizes the delay
 * line, so it must succeed before a frame runs. BeginBlock then picks the filter row and the noise
 * filter for a block. Step runs the loop from flue velocity through delayed deflection, jet flow,
 * jet filter and noise to the mouth pressure, which acts back on the flue in the next frame. The
 * Update and Rebuild methods bring derived values back in line after the geometry was edited.
 */
#include "modules/wave_guide/dsp/jet_drive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/os.h"

namespace qvn::wave_guide {
namespace {

constexpr float kRho = 1.2f;
constexpr float kInverseRhoC = 0.0024257242f;
constexpr double kInverseContraction = 1.639344262295082;  // 1/α of the vortex loss
constexpr float kHalfRho = 0.6000000238418579f;
constexpr float kTanhScale = 999.99994f;  // the float just below 1000
constexpr float kTwoPi = 6.2831855f;

// The line holds the delay of the slowest jet (1 m/s) over the longest
// flue-to-labium distance.
int32_t LineCellsFor(float convection, float period) {
    // With a convection factor of 0.4 at 44100 Hz this is 0.009 * 44100 / 0.4 = 992.25, so 992
    // cells.
    return static_cast<int32_t>(std::floor(JetDrive::kMaxFlueLabium / (convection * period * 1.0f)));
}

bool Usable(const JetDrive::Geometry& g) {
    const float positive[] = {g.canal_length, g.canal_height, g.flue_labium_dist, g.jet_width, g.b_constant};
    for (float v : positive)
        if (!(v > 0.0f) || !std::isfinite(v)) return false;
    const float finite[] = {g.delta_d, g.constriction_end_correction, g.mouth_end_correction, g.labium_position,
                            g.jet_ampli, g.vortex_ampli, g.noise_ampli, g.st_max_noise};
    for (float v : finite)
        if (!std::isfinite(v)) return false;
    // A slower convection would need an unbounded jet delay line.
    return g.convection_factor >= 0.01f && g.convection_factor <= 100.0f;
}

}  // namespace

// Step solves out + r = S + c1(d - 2d1 + d2) - c2(d - d1) for the new outgoing wave, where S is
// the sum of the sources, d = out - r and d1, d2 are its last two values. Collecting the terms
// gives g0, c3 and c4 below. The areas and the rate must be nonzero, as they are divided by.
JetDrive::Mouth JetDrive::MouthFor(const Geometry& g, float w, float w_d, float delta_d, float s_p,
                                   float rate) noexcept {
    const float t = 1.0f / rate;
    Mouth m;
    m.w = w;
    m.w_d = w_d;
    m.delta_d = delta_d;
    m.s_j = w * g.canal_height;
    m.s_m = w * w_d;
    m.inverse_s_m = 1.0f / m.s_m;
    m.s_p = s_p;
    m.s_p_over_rhoc = s_p * kInverseRhoC;
    m.q_max = g.b_constant * g.canal_height * w;
    m.c7 = 0.0002779675f / (t * t);
    m.c1 = m.c7 * m.s_p_over_rhoc;
    m.c2 = kRho * (g.constriction_end_correction + g.mouth_end_correction) / (m.s_m * t) * m.s_p_over_rhoc;
    const double inertance = 1.2 * (0.5 * static_cast<double>(g.constriction_end_correction) +
                                    static_cast<double>(g.mouth_end_correction)) /
                             static_cast<double>(m.s_m);
    m.c6 = static_cast<float>(inertance) * rate;
    m.g0 = 1.0f / (1.0f - m.c1 + m.c2);
    m.c3 = -1.0f - m.c1 + m.c2;
    m.c4 = m.c2 - 2.0f * m.c1;
    m.c_jd = kRho * delta_d / (m.s_m * t);
    const double section = kInverseContraction / static_cast<double>(m.s_m);
    // Negative, so that a positive vortex_ampli makes the term in Step act against the acoustic
    // flow.
    m.c_v_base = static_cast<float>(-0.6000000238418579 * section * section);
    m.k_d = w_d / (g.convection_factor * t);
    // A distance of 3.961 mm at factor 0.4 and 44100 Hz gives 436.7, so 436 samples at 1 m/s.
    m.d_def = static_cast<int32_t>(std::floor(w_d / (g.convection_factor * 1.0f * t)));
    return m;
}

bool JetDrive::Build(float rate, const Geometry& g, float s_p, bool grow_each_block) {
    // The negated comparisons also turn NaN away. At this point h0_ equals the canal height, so
    // the 4 * h0_ / (b * h) of RebuildProfile reduces to 4 / b.
    if (!(rate >= 1.0f && rate <= 1.0e7f) || !Usable(g) || !(s_p > 0.0f) || !(4.0f / g.b_constant <= 100.0f)) {
        qvn::os::SayProblem("ERROR JetDrive::Build: unusable mouth geometry or sample rate %g\n",
                            static_cast<double>(rate));
        return false;
    }
    rate_ = rate;
    period_ = 1.0f / rate;
    g_ = g;
    grow_each_block_ = grow_each_block;
    h0_ = g.canal_height;
    clamp_ = 2.0f * h0_;
    m_ = MouthFor(g_, g_.jet_width, g_.flue_labium_dist, g_.delta_d, s_p, rate_);
    UpdateInertia();
    UpdateVortex();
    UpdateNoise();
    // Both need g_, h0_, period_ and m_ from above. Clear comes last because it places the cursors
    // in the line that RebuildConvection has just sized.
    if (!RebuildProfile() || !RebuildConvection()) return false;
    Clear();
    return true;
}

// Applies the same range limit as RebuildProfile, against the h0_ fixed by Build, so a caller can
// test a geometry before storing it through Shape().
bool JetDrive::Accepts(const Geometry& g) const noexcept {
    return Usable(g) && 4.0f * h0_ / (g.b_constant * g.canal_height) <= 100.0f;
}

void JetDrive::UpdateInertia() noexcept { k_u_ = period_ / (kRho * g_.canal_length); }

void JetDrive::UpdateVortex() noexcept { c_v_ = m_.c_v_base * g_.vortex_ampli; }

// f_n_ times the jet velocity is the noise band's centre in radians per sample. With a Strouhal
// number of 0.1, a height of 1 mm and 30 m/s, that is 3000 Hz, or about 0.43 at 44100 Hz.
void JetDrive::UpdateNoise() noexcept {
    g_n_ = g_.noise_ampli * 0.036f;
    f_n_ = kTwoPi * period_ * g_.st_max_noise / g_.canal_height;
}

void JetDrive::UpdateJetDrive() noexcept { m_.c_jd = kRho * g_.delta_d / (m_.s_m * period_); }

// Keeps the current pipe section s_p. It also derives c_jd again from g_.delta_d, replacing a
// value given through SetJetDrive. The vortex factor has to follow because its base depends on the
// new mouth area.
void JetDrive::UpdateMouth() noexcept {
    m_ = MouthFor(g_, g_.jet_width, g_.flue_labium_dist, g_.delta_d, m_.s_p, rate_);
    UpdateVortex();
}

// The deflection clamp of ±2 * h0_ uses half of the table's range; the other half leaves room for
// the labium offset. On failure the tables and coefficients stay as they were.
bool JetDrive::RebuildProfile() {
    const float bh = g_.b_constant * g_.canal_height;
    const float x = 4.0f * h0_ / bh;
    // A profile wider than ±100 jet heights would need a table of millions.
    if (!(bh > 0.0f) || !(x <= 100.0f)) {
        qvn::os::SayProblem("ERROR JetDrive::RebuildProfile: jet profile b %g with height %g is unusable\n",
                            static_cast<double>(g_.b_constant), static_cast<double>(g_.canal_height));
        return false;
    }
    inverse_bh_ = 1.0f / bh;
    half_range_ = x;
    m_.s_j = g_.jet_width * g_.canal_height;
    m_.q_max = bh * g_.jet_width;
    BuildTanh();
    BuildFilters();
    return true;
}

bool JetDrive::RebuildConvection() {
    BuildFilters();
    m_.k_d = m_.w_d / (g_.convection_factor * period_);
    m_.d_def = static_cast<int32_t>(std::floor(m_.w_d / (g_.convection_factor * 1.0f * period_)));
    const int32_t cells = LineCellsFor(g_.convection_factor, period_);
    // Step reads two cells past the write cursor and LineAt wraps once, so the line needs at least
    // three cells. Assigning also wipes the jet's history, hence the cursors are placed anew.
    line_.assign(static_cast<size_t>(std::max(cells, 3)), 0.0f);
    PlaceCursors();
    return true;
}

// Samples tanh every 0.001 from -X to about X, so X = 10 gives 20000 entries. Step relies on this
// spacing, and on at least two entries because it reads index + 1.
void JetDrive::BuildTanh() {
    const int32_t n = static_cast<int32_t>(1999.9999f * half_range_ + 1.0f);
    tanh_.resize(static_cast<size_t>(std::max(n, 2)));
    float x = -half_range_;
    for (float& v : tanh_) {
        v = static_cast<float>(std::tanh(static_cast<double>(x)));
        x += 0.001f;
    }
}

void JetDrive::BuildFilters() {
    filters_.assign(static_cast<size_t>(kRows * kColumns), Filter{});
    const float bh = g_.b_constant * g_.canal_height;
    for (int32_t r = 0; r < kRows; ++r) {
        // Rows run from 1 mm to 9 mm in steps of 0.1 mm; columns stand for jet velocities of 1 to
        // 100 m/s.
        const float x = 0.001f + 0.0001f * static_cast<float>(r);
        const float e = -4.493489f * x + 0.1327693f +
                        x * x * (7136.104f + x * (-1193635.5f + x * (89756848.0f + x * (-3251015424.0f + x * 45987020800.0f))));
        const float e2 = e * e, e3 = e2 * e, e4 = e3 * e, e5 = e4 * e, e6 = e5 * e;
        const float p = static_cast<float>(0.6651572295 + 6709.031322928 * e - 25252.2060838067 * e2 +
                                           45099.346665405 * e3 - 44052.2107227077 * e4 + 21998.7665730302 * e5 -
                                           4347.72295782346 * e6);
        const float g = std::cosh(0.004f * p);
        for (int32_t c = 0; c < kColumns; ++c) {
            const float v = static_cast<float>(c + 1);
            const float l = v * e / bh;
            // Bilinear transform with the tangent correcting the frequency, so the band-pass peaks
            // at l radians per second. Its gain there is |(1 - g) / l|.
            const float k = 2.0f * std::tan(l * period_ / 2.0f);
            const float n = 1.0f / (k * k + 2.0f * k + 4.0f);
            Filter f{std::fabs((1.0f - g) / l) * 2.0f * k * n, (2.0f * k * k - 8.0f) * n, (k * k - 2.0f * k + 4.0f) * n};
            // Jets too fast for the rate would have no usable filter: none then.
            if (!std::isfinite(f.b) || !std::isfinite(f.a1) || !std::isfinite(f.a2)) f = Filter{};
            filters_[static_cast<size_t>(r * kColumns + c)] = f;
        }
    }
}

// Both cursors walk backwards, so older cells lie ahead of write_. A delay of 436 puts read_ 435
// cells ahead of it.
void JetDrive::PlaceCursors() noexcept {
    const int32_t n = static_cast<int32_t>(line_.size());
    write_ = 0;
    d_ = std::clamp(m_.d_def, 1, n);
    read_ = (write_ + d_ - 1) % n;
}

void JetDrive::Clear() noexcept {
    u_j_ = u_m_ = p_m_ = u_ac_ = q_ = 0.0f;
    qc1_ = qc2_ = r1_ = r2_ = y1_ = y2_ = f1_ = f2_ = 0.0f;
    n1_ = n2_ = u1_ = u2_ = 0.0f;
    // No real column is -1, so the next gated frame loads a filter; until then the zeroed filter_
    // writes silence into the line.
    column_ = -1;
    growth_ = 0;
    filter_ = Filter{};
    std::fill(line_.begin(), line_.end(), 0.0f);
    PlaceCursors();
}

// Switches notes without allocating. Width and distance go into g_ too, so that a later
// UpdateMouth keeps this note's mouth.
void JetDrive::LoadNote(const Mouth& mouth) noexcept {
    m_ = mouth;
    g_.jet_width = mouth.w;
    g_.flue_labium_dist = mouth.w_d;
    UpdateVortex();
    u_j_ = u_m_ = p_m_ = u_ac_ = q_ = 0.0f;
    qc1_ = qc2_ = r1_ = r2_ = y1_ = y2_ = f1_ = f2_ = 0.0f;
    n1_ = n2_ = u1_ = u2_ = 0.0f;
    column_ = -1;
    row_ = std::clamp(static_cast<int32_t>(std::floor((m_.w_d - 0.001f) / 0.0001f)), 0, kRows - 1);
    // The longest delay the line holds: the read cursor just behind the write cursor.
    std::fill(line_.begin(), line_.end(), 0.0f);
    // Step then shortens the delay by one cell a frame until it meets the target.
    d_ = static_cast<int32_t>(line_.size());
    read_ = write_;
    Back(read_);
}

void JetDrive::BeginBlock(bool gate) noexcept {
    // A distance of 3.961 mm gives floor(29.61), row 29. Distances outside the table use its first
    // or last row.
    const float rows = std::floor((m_.w_d - 0.001f) / 0.0001f);
    row_ = rows >= 0.0f ? std::min(static_cast<int32_t>(rows), kRows - 1) : 0;
    // The noise coefficients are frozen for the block at the present flue velocity. At rest w is 0
    // and so is the gain.
    const float w = u_j_ * f_n_;
    const float n = 1.0f / (4.0f + 2.0f * w + w * w);
    noise_gain_ = 2.0f * w * g_n_ * n;
    noise_a1_ = (8.0f - 2.0f * w * w) * n;
    noise_a2_ = (4.0f - 2.0f * w + w * w) * n;
    growth_ = 0;
    gate_ = gate;
}

float JetDrive::Step(float blowing, float incoming, float loss, int32_t frame, float& pressure_at_mouth) noexcept {
    const int32_t cells = static_cast<int32_t>(line_.size());
    // Flue flow.
    const float p = std::max(blowing, 0.0f);
    // One explicit Euler step. u_j_ works against last frame's mouth pressure, while u_m_ ignores
    // it and so gives the smooth velocity used for delay and filter choice. For a steady 540 Pa
    // u_m_ settles at sqrt(540 / 0.6) = 30 m/s.
    u_j_ += k_u_ * (p - p_m_ - kHalfRho * u_j_ * u_j_);
    u_m_ += k_u_ * (p - kHalfRho * u_m_ * u_m_);
    if (u_j_ < 0.0f) u_j_ = 0.0f;

    // Jet flow into the pipe from the delayed deflection.
    const float eta = std::clamp(line_[static_cast<size_t>(read_)] * g_.jet_ampli, -clamp_, clamp_);
    const float at = ((eta - g_.labium_position) * inverse_bh_ + half_range_) * kTanhScale;
    const int32_t last = static_cast<int32_t>(tanh_.size()) - 2;
    // (bounded as a float: converting a huge value to an integer is undefined)
    const int32_t index = !(at > -1.0f) ? -1 : at >= static_cast<float>(last) ? last : static_cast<int32_t>(at);
    // tanh + 1 runs from 0, no jet entering the pipe, to 2, all of it.
    const float q_new = (tanh_[static_cast<size_t>(index + 1)] + 1.0f) * u_j_ * m_.q_max;
    const float q_old = q_;
    q_ = q_new;

    // Convection delay and jet filter follow the mean jet velocity.
    int32_t target = m_.d_def, column = 0;
    if (u_m_ > 1.0f) {
        // At 30 m/s a k_d of 436.7 gives a target of 14 samples, and column 29 holds the 30 m/s
        // filter.
        target = static_cast<int32_t>(std::floor(m_.k_d / u_m_));
        column = u_m_ - 1.0f >= static_cast<float>(kColumns - 1) ? kColumns - 1
                                                                 : static_cast<int32_t>(std::floor(u_m_ - 1.0f));
    }
    target = std::clamp(target, 1, cells);
    if (column != column_ && gate_) {
        filter_ = JetFilter(row_, column);
        column_ = column;
    }
    ++growth_;
    // The delay shrinks by one cell in a frame but grows rarely, and a target one cell longer is
    // left alone. growth_ counts frames since the last growth or the start of the block, whichever
    // came later.
    if (d_ > target) {
        Back(read_);
        --d_;
    } else if (d_ < target - 1) {
        const bool allowed = grow_each_block_ ? frame == 0 : growth_ >= 200;
        if (allowed) {
            if (!grow_each_block_) growth_ = 0;
            // The read cursor moves forward here and back below, so the next frame reads the same
            // cell again. With q_ put back, its drive is measured from the older flow.
            q_ = q_old;
            Forward(read_);
            ++d_;
        }
    }

    const float drive = (q_new - q_old) * m_.c_jd;

    // Jet filter: the deflection enters the delay line.
    const float f = ((u_j_ * m_.q_max - q_new) * 0.38f + u_ac_ * 0.63661975f) * m_.inverse_s_m;
    // The cells just ahead of write_ are the filter's own last outputs, so the delay line doubles
    // as its feedback memory.
    const float y = filter_.b * (f - f2_) - filter_.a1 * LineAt(write_ + 1) - filter_.a2 * LineAt(write_ + 2);
    line_[static_cast<size_t>(write_)] = y;
    Back(write_);
    Back(read_);
    f2_ = f1_;
    f1_ = f;

    // Turbulence noise, band-limited around the jet's own frequency.
    const float u = static_cast<float>(random_.Next()) * (2.0f / 32767.0f) - 1.0f;
    const float noise = noise_a1_ * n1_ - noise_a2_ * n2_ + noise_gain_ * u_j_ * u_j_ * (u - u2_);
    n2_ = n1_;
    n1_ = noise;
    u2_ = u1_;
    u1_ = u;

    // Vortex loss opposes the acoustic flow.
    const float vortex = u_ac_ > 0.0f ? c_v_ * u_ac_ * u_ac_ : -c_v_ * u_ac_ * u_ac_;

    // The mouth.
    const float r = loss * incoming;
    const float q_c = u_j_ * m_.s_j;
    const float out = m_.g0 * (noise + drive + vortex + m_.c3 * r + m_.c4 * (y1_ - r1_) + m_.c1 * (y2_ - r2_) +
                               m_.c6 * (q_c - qc1_) + m_.c7 * (2.0f * qc1_ - q_c - qc2_));
    // y is already in the line, so the whole running state is cleared; otherwise one infinite or
    // NaN value would circulate for good.
    if (!std::isfinite(out) || !std::isfinite(y)) {
        Clear();
        pressure_at_mouth = 0.0f;
        return 0.0f;
    }
    // p_m_ and u_ac_ feed the flue, jet filter and vortex terms of the next frame, which keeps the
    // loop free of an implicit solve there.
    p_m_ = out + r;
    u_ac_ = (out - r) * m_.s_p_over_rhoc;
    qc2_ = qc1_;
    qc1_ = q_c;
    r2_ = r1_;
    r1_ = r;
    y2_ = y1_;
    y1_ = out;
    pressure_at_mouth = p_m_;
    return out;
}

}  // namespace qvn::wave_guide
