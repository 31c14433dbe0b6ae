#pragma once
// The jet-drive mouth of a recorder-like pipe (flute, organ). The blowing
// pressure drives a flow through the flue; the flow leaves as a jet that
// crosses the mouth and strikes the labium. The pipe's acoustic flow
// deflects the jet; the deflection, delayed by its travel along the jet
// (convection) and shaped by a jet filter, decides how much of the jet
// enters the pipe. Vortex shedding at the labium and turbulence noise add
// losses and breath, and the mouth (a small mass of air with end
// corrections) reflects the wave arriving from the pipe.
//
// Everything is single precision. The tanh jet profile and the jet filters
// (81 flue-to-labium distances × 100 jet velocities) are tabulated; the
// tables and the jet delay line are allocated by Build and by the state
// changes that need new ones, never by Step.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/random.h"

namespace qvn::wave_guide {

class JetDrive {
public:
    // What a player or a state sets (metres unless stated).
    struct Geometry {
        float canal_length = 0.065512f;       // L_c
        float canal_height = 0.001f;          // h
        float delta_d = 0.004f;               // jet-drive distance δ_d
        float flue_labium_dist = 0.003961f;   // W_d
        float jet_width = 0.012961f;          // W
        float constriction_end_correction = 0.00899f;  // δ_c
        float mouth_end_correction = 0.00674f;         // δ_m
        float labium_position = 0.0f;         // y0
        float convection_factor = 0.4f;       // c_v
        float jet_ampli = 1.02f;              // A_j
        float b_constant = 0.4f;              // jet profile b
        float vortex_ampli = 0.98f;           // A_v
        float noise_ampli = 0.12f;            // A_n
        float st_max_noise = 0.1f;            // noise Strouhal number
        float delta_jet_filter = 1.0f;        // kept for the state only
    };

    // The coefficients that follow from a mouth's W, W_d, δ_d and pipe
    // section (the organ keeps one set per note and copies it in).
    struct Mouth {
        float w = 0.0f, w_d = 0.0f, delta_d = 0.0f;
        float s_j = 0.0f, s_m = 0.0f, inverse_s_m = 0.0f, s_p = 0.0f, s_p_over_rhoc = 0.0f;
        float q_max = 0.0f;
        float c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f, c6 = 0.0f, c7 = 0.0f, g0 = 0.0f;
        float c_jd = 0.0f;      // jet drive
        float c_v_base = 0.0f;  // vortex coefficient per unit of A_v
        float k_d = 0.0f;       // convection delay scale
        int32_t d_def = 0;      // the delay at the slowest jet
    };

    static constexpr int32_t kRows = 81, kColumns = 100;
    static constexpr float kMaxFlueLabium = 0.009f;

    // The mouth coefficients of `g` with its own W, W_d and δ_d replaced.
    static Mouth MouthFor(const Geometry& g, float w, float w_d, float delta_d, float s_p, float rate) noexcept;

    // Sizes the tables and the jet delay line for `rate`; `grow_each_block`
    // chooses how the jet delay lengthens: once per block (organ) or every
    // 200 frames (flute). False, with a message, when the geometry is
    // unusable or memory is short.
    bool Build(float rate, const Geometry& g, float s_p, bool grow_each_block);

    // Whether a geometry can be taken after Build: finite, positive where it
    // divides, a convection whose delay line stays bounded and a jet profile
    // whose table does.
    bool Accepts(const Geometry& g) const noexcept;

    Geometry& Shape() noexcept { return g_; }
    const Geometry& Shape() const noexcept { return g_; }
    Mouth& Coefficients() noexcept { return m_; }
    const Mouth& Coefficients() const noexcept { return m_; }
    float Rate() const noexcept { return rate_; }

    // Recomputations after the geometry changed.
    void UpdateInertia() noexcept;   // L_c
    void UpdateVortex() noexcept;    // A_v
    void UpdateNoise() noexcept;     // A_n, St, h
    void UpdateJetDrive() noexcept;  // δ_d
    void UpdateMouth() noexcept;     // W, W_d, δ_c, δ_m (also S_j, Q_max)
    void UpdateDefaultDelay() noexcept;  // W_d, c_v
    // h and b: a new jet profile (tanh table) and jet filter table.
    bool RebuildProfile();
    // c_v: new jet filters and a new jet delay line at the default delay.
    bool RebuildConvection();

    // Takes a note's coefficients; the jet and its delay line start from
    // silence, the delay at its longest.
    void LoadNote(const Mouth& mouth) noexcept;
    void SetJetDrive(float c_jd) noexcept { m_.c_jd = c_jd; }

    // Before each block: the jet filter row, the noise filter (from the
    // flue velocity now) and whether the gate lets the jet filter change.
    void BeginBlock(bool gate) noexcept;
    // One frame: `incoming` is the wave arriving from the pipe at the
    // mouth, `loss` the mouth's reflection loss; returns the outgoing wave
    // and leaves the mouth pressure in `pressure_at_mouth`.
    float Step(float blowing, float incoming, float loss, int32_t frame, float& pressure_at_mouth) noexcept;
    // The running state back to rest (the tables stay).
    void Clear() noexcept;
    void Seed(uint32_t seed) noexcept { random_.Seed(seed); }

    // Looks for tests.
    int32_t TanhEntries() const noexcept { return static_cast<int32_t>(tanh_.size()); }
    int32_t LineCells() const noexcept { return static_cast<int32_t>(line_.size()); }
    int32_t Delay() const noexcept { return d_; }
    int32_t Column() const noexcept { return column_; }
    float FlueVelocity() const noexcept { return u_j_; }
    float MeanVelocity() const noexcept { return u_m_; }
    struct Filter {
        float b = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    const Filter& JetFilter(int32_t row, int32_t column) const noexcept {
        return filters_[static_cast<size_t>(row * kColumns + column)];
    }
    const Filter& CurrentFilter() const noexcept { return filter_; }

private:
    void BuildFilters();
    void BuildTanh();
    void PlaceCursors() noexcept;
    float LineAt(int32_t i) const noexcept {
        const int32_t n = static_cast<int32_t>(line_.size());
        return line_[static_cast<size_t>(i >= n ? i - n : i)];
    }
    void Back(int32_t& cursor) const noexcept {
        cursor = cursor == 0 ? static_cast<int32_t>(line_.size()) - 1 : cursor - 1;
    }
    void Forward(int32_t& cursor) const noexcept {
        cursor = cursor + 1 == static_cast<int32_t>(line_.size()) ? 0 : cursor + 1;
    }

    Geometry g_;
    Mouth m_;
    float rate_ = 44100.0f, period_ = 1.0f / 44100.0f;
    float h0_ = 0.001f;         // h at construction: the deflection clamp and the profile range follow it
    float clamp_ = 0.002f;      // ±2h0
    float inverse_bh_ = 0.0f, half_range_ = 0.0f;  // 1/(b h), X
    float k_u_ = 0.0f, c_v_ = 0.0f, g_n_ = 0.0f, f_n_ = 0.0f;
    bool grow_each_block_ = false;

    std::vector<float> tanh_;
    std::vector<Filter> filters_;
    std::vector<float> line_;  // the jet delay line, walked backwards
    int32_t write_ = 0, read_ = 0, d_ = 0;

    // Running state.
    float u_j_ = 0.0f, u_m_ = 0.0f, p_m_ = 0.0f, u_ac_ = 0.0f;
    float q_ = 0.0f;
    float qc1_ = 0.0f, qc2_ = 0.0f;
    float r1_ = 0.0f, r2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
    float f1_ = 0.0f, f2_ = 0.0f;
    float n1_ = 0.0f, n2_ = 0.0f, u1_ = 0.0f, u2_ = 0.0f;
    float noise_gain_ = 0.0f, noise_a1_ = 0.0f, noise_a2_ = 0.0f;
    int32_t row_ = 0, column_ = -1, growth_ = 0;
    bool gate_ = false;
    Filter filter_;
    qvn::Random random_;
};

}  // namespace qvn::wave_guide
