/*
 * Computes integer-order Bessel functions, their positive zeros and a cube root in single
 * precision. bessel_j sends orders 0 and 1 to direct fits and the others to recurrences. Zeros
 * come from find_zero, which evaluates bessel_j repeatedly; bessel_zero_table_fill chains these
 * searches so that one zero gives the starting point for the next. The shared table is written
 * under a once flag, so bessel_j_zero goes through bessel_zero_table_prepare before it reads.
 */
#include "modules/modal/dsp/bessel.h"

#include <cmath>
#include <mutex>

namespace {

float bessel_j0(float x) {
    const float ax = std::fabs(x);
    if (ax < 8.0f) {
        const float y = x * x;
        const float p =
            57568490574.0f +
            y * (-13362590354.0f + y * (651619640.7f + y * (-11214424.18f + y * (77392.33017f + y * -184.9052456f))));
        const float q =
            57568490411.0f + y * (1029532985.0f + y * (9494680.718f + y * (59272.64853f + y * (267.8532712f + y))));
        return p / q;
    }
    const float z = 8.0f / ax;
    const float y = z * z;
    // The expansion is a cosine of phase ax - pi/4 with amplitude sqrt(2 / (pi ax)); p and q
    // correct both in powers of (8 / ax)^2, which is at most 1 here.
    const float t = ax - 0.785398164f;
    const float p =
        1.0f + y * (-0.1098628627e-2f + y * (0.2734510407e-4f + y * (-0.2073370639e-5f + y * 0.2093887211e-6f)));
    const float q = -0.1562499995e-1f +
                    y * (0.1430488765e-3f + y * (-0.6911147651e-5f + y * (0.7621095161e-6f + y * -0.934935152e-7f)));
    return std::sqrt(0.636619772f / ax) * (std::cos(t) * p - z * std::sin(t) * q);
}

float bessel_j1(float x) {
    const float ax = std::fabs(x);
    if (ax < 8.0f) {
        const float y = x * x;
        // J_1 is odd: the leading factor x carries the sign in this branch, while the far branch
        // works on |x| and restores it at the end.
        const float p =
            x *
            (72362614232.0f +
             y * (-7895059235.0f + y * (242396853.1f + y * (-2972611.439f + y * (15704.48260f + y * -30.16036606f)))));
        const float q =
            144725228442.0f + y * (2300535178.0f + y * (18583304.74f + y * (99447.43394f + y * (376.9991397f + y))));
        return p / q;
    }
    const float z = 8.0f / ax;
    const float y = z * z;
    const float t = ax - 2.356194491f;
    const float p = 1.0f + y * (0.183105e-2f + y * (-0.3516396496e-4f + y * (0.2457520174e-5f + y * -0.240337019e-6f)));
    const float q =
        0.04687499995f + y * (-0.2002690873e-3f + y * (0.8449199096e-5f + y * (-0.88228987e-6f + y * 0.105787412e-6f)));
    const float r = std::sqrt(0.636619772f / ax) * (std::cos(t) * p - z * std::sin(t) * q);
    return x < 0.0f ? -r : r;
}

// Orders from 2 on: upward recurrence where it is stable (|x| > n), Miller's
// downward recurrence normalised by the sum rule below that.
float bessel_jn(int n, float x) {
    // Leaves before 2 / ax would divide by zero; J_n(0) is 0 for the orders handled here.
    if (x == 0.0f) return 0.0f;
    const float ax = std::fabs(x);
    const float tox = 2.0f / ax;
    float answer;
    if (ax > static_cast<float>(n)) {
        float below = bessel_j0(ax);
        float current = bessel_j1(ax);
        // Applies J_(j+1) = (2j / x) J_j - J_(j-1). For n = 2 a single pass turns J_0 and J_1 into
        // J_2.
        for (int j = 1; j < n; ++j) {
            const float above = static_cast<float>(j) * tox * current - below;
            below = current;
            current = above;
        }
        answer = current;
    } else {
        // An even starting order above n. For n = 2: (sqrt(80) + 2) / 2 = 5.47, cut to 5, so m =
        // 10.
        const int m = 2 * static_cast<int>((std::sqrt(40.0f * static_cast<float>(n)) + static_cast<float>(n)) / 2.0f);
        bool counted = false;
        float above = 0.0f;    // b_(j+1)
        float current = 1.0f;  // b_j
        float sum = 0.0f;
        answer = 0.0f;
        for (int j = m; j > 0; --j) {
            const float below = static_cast<float>(j) * tox * current - above;
            above = current;
            current = below;
            // The recurrence grows from an arbitrary start value. Scaling the four running values
            // together prevents overflow and keeps their ratios, which is what the final division
            // needs.
            if (std::fabs(current) > 1e10f) {
                current *= 1e-10f;
                above *= 1e-10f;
                answer *= 1e-10f;
                sum *= 1e-10f;
            }
            // The toggle picks the even orders, ending with b_0.
            if (counted) sum += current;
            counted = !counted;
            if (j == n) answer = above;
        }
        // J_0 + 2 (J_2 + J_4 + ...) = 1 gives the scale. current is b_0 by now and was summed
        // once, so it is subtracted from the doubled sum.
        answer /= 2.0f * sum - current;
    }
    return (x < 0.0f && (n & 1)) ? -answer : answer;
}

// Same-sign test of two samples: their float product may underflow to 0 for
// the high orders close to x = 1, which would end the bracketing too early.
bool same_sign(float a, float b) { return static_cast<double>(a) * static_cast<double>(b) > 0.0; }

// Walks in unit steps to a sign change, bisects to a width of 0.1 or less, then polishes by
// Newton. Order 0 from 1.0 brackets 2..3, narrows to 2.375..2.4375 and converges to about 2.4048.
// The start must lie past the previous zero, or that one is found again.
float find_zero(int order, float start) {
    float lo = start;
    float hi = lo + 1.0f;
    float f_lo = bessel_j(order, lo);
    float f_hi = bessel_j(order, hi);
    // Bounded walks: the zeros sought lie well below x = 100, and a Newton
    // iteration that stops converging must not hang the caller.
    for (int i = 0; i < 1000 && same_sign(f_lo, f_hi); ++i) {
        lo = hi;
        f_lo = f_hi;
        hi += 1.0f;
        f_hi = bessel_j(order, hi);
    }
    while (hi - lo > 0.1f) {
        const float mid = (hi + lo) * 0.5f;
        const float f_mid = bessel_j(order, mid);
        if (!same_sign(f_mid, f_lo)) {
            hi = mid;
        } else {
            lo = mid;
            f_lo = f_mid;
        }
    }
    float x = hi;
    for (int i = 0; i < 100; ++i) {
        float step;
        if (order == 0) {
            step = bessel_j0(x) / bessel_j1(x);  // J0' = -J1
            x += step;
        } else {
            // Uses J_n' = (J_(n-1) - J_(n+1)) / 2.
            step = bessel_j(order, x) / ((bessel_j(order - 1, x) - bessel_j(order + 1, x)) * 0.5f);
            x -= step;
        }
        // The negated comparison also ends the loop when step is NaN.
        if (!(std::fabs(step) > 1e-4f)) break;
    }
    return x;
}

float g_zero_table[kBesselZeroOrders][kBesselZeroCount];
std::once_flag g_zero_table_once;

void fill_shared_table() { bessel_zero_table_fill(g_zero_table); }

}  // namespace

float bessel_j(int n, float x) {
    // Order 0 has to branch off here: bessel_jn returns 0 at x = 0, where J_0 is 1.
    if (n == 0) return bessel_j0(x);
    if (n == 1) return bessel_j1(x);
    if (n < 0) {
        // J_(-n) = (-1)^n J_n; no caller passes these, but they stay defined.
        const float r = bessel_jn(-n, x);
        return (n & 1) ? -r : r;
    }
    return bessel_jn(n, x);
}

void bessel_zero_table_fill(float table[kBesselZeroOrders][kBesselZeroCount]) {
    for (int i = 0; i < kBesselZeroOrders; ++i) {
        for (int j = 0; j < kBesselZeroCount; ++j) {
            // Starting at 1 passes over the zero at x = 0; the 0.1 offset steps off the zero just
            // found. A row must therefore be filled from left to right.
            const float start = j == 0 ? 1.0f : table[i][j - 1] + 0.1f;
            table[i][j] = find_zero(i, start);
        }
    }
}

void bessel_zero_table_prepare() { std::call_once(g_zero_table_once, fill_shared_table); }

float bessel_j_zero(int n, int k) {
    if (n >= 0 && n < kBesselZeroOrders && k >= 1 && k <= kBesselZeroCount) {
        bessel_zero_table_prepare();
        return g_zero_table[n][k - 1];
    }
    // For n = 0, k = 21 this gives 21 * 3.14159 - 0.7854 = 65.188.
    return (static_cast<float>(n) * 0.5f + static_cast<float>(k)) * 3.14159f - 0.7853975f;
}

// Splits |x| into f * 2^e with f in 0.5..1, approximates the root of f by a polynomial and divides
// the exponent by 3. For x = 8, f = 0.5 and e = 4: 0.7937 * 1.26 = 1, then q = 1 gives 2.
float cube_root(float x) {
    if (x == 0.0f || !std::isfinite(x)) return x;
    const float m = std::fabs(x);
    int e = 0;
    const float f = static_cast<float>(std::frexp(m, &e));
    const double fd = f;
    float y = static_cast<float>(
        (((-0.13466110473359522 * fd + 0.5466460136639553) * fd - 0.9543822477150945) * fd + 1.1399983354717294) * fd +
        0.4023897956454475);
    int q;
    if (e >= 0) {
        const int r = e % 3;
        if (r == 2) y *= 1.587401f;
        if (r == 1) y *= 1.2599211f;
        q = e / 3;
    } else {
        // Works on -e because % would give a negative remainder. For x = 0.2, f = 0.8 and e = -2:
        // 0.928 / 1.587 = 0.585 with q = 0.
        const int r = (-e) % 3;
        if (r == 2) y /= 1.587401f;
        if (r == 1) y /= 1.2599211f;
        q = -((-e) / 3);
    }
    y = std::ldexp(y, q);
    // One Newton step, y - (y - m / y^2) / 3, sharpens the estimate.
    const float difference = y - m / (y * y);
    y = static_cast<float>(static_cast<double>(y) + static_cast<double>(difference) * -0.333333333333);
    return x > 0.0f ? y : -y;
}
