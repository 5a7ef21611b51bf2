// BandLimitedStep: the ripple table of the windowed-sinc step.
#include "video_sound/BandLimitedStep.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace quillon {

namespace {

constexpr double kHalfWidth = BandLimitedStep::kDelay;
// Kaiser window for 70 dB; its transition band (0.135 of the rate for 32 taps) ends at half the
// rate, so the cut-off sits at 0.5 - 0.135 / 2.
constexpr double kBeta = 0.1102 * (70.0 - 8.7);
constexpr double kCutoff = 0.5 - (70.0 - 8.0) / (2.285 * 2.0 * kHalfWidth) / (2.0 * std::numbers::pi) / 2.0;

// Modified Bessel function of the first kind, order 0 (its series converges quickly here).
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50 && term > 1e-12 * sum; ++k) {
        const double t = x / (2.0 * k);
        term *= t * t;
        sum += term;
    }
    return sum;
}

// The filter's impulse response at u samples from its centre.
double impulse(double u) {
    if (std::abs(u) >= kHalfWidth)
        return 0.0;
    const double r = u / kHalfWidth;
    const double window = besselI0(kBeta * std::sqrt(1.0 - r * r)) / besselI0(kBeta);
    const double a = 2.0 * std::numbers::pi * kCutoff * u;
    const double sinc = u == 0.0 ? 1.0 : std::sin(a) / a;
    return 2.0 * kCutoff * sinc * window;
}

// Simpson's rule over [a, b] with n (even) intervals.
double integrate(double a, double b, int n) {
    const double h = (b - a) / n;
    double sum = impulse(a) + impulse(b);
    for (int i = 1; i < n; ++i)
        sum += impulse(a + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

} // namespace

double BandLimitedStep::impulseAt(double u) {
    return impulse(u);
}

const BandLimitedStep& BandLimitedStep::instance() {
    static const BandLimitedStep table;
    return table;
}

// The step on a grid of 1/64 sample, summed segment by segment; entry (j, k) is the step at
// k + 1 - j / 64 - kDelay samples from its centre, less the plain step at k = kDelay.
BandLimitedStep::BandLimitedStep() {
    constexpr int kGrid = kTaps * kPhases;
    std::array<double, kGrid + 1> step{};
    for (int m = 1; m <= kGrid; ++m) {
        const double a = -kHalfWidth + double(m - 1) / kPhases;
        step[std::size_t(m)] = step[std::size_t(m - 1)] + integrate(a, a + 1.0 / kPhases, 8);
    }
    const double total = step[kGrid];
    for (int j = 0; j <= kPhases; ++j) {
        for (int k = 0; k < kTaps; ++k) {
            const int m = (k + 1) * kPhases - j;
            m_ripple[std::size_t(j)][std::size_t(k)] =
                float(step[std::size_t(m)] / total - (k >= kDelay ? 1.0 : 0.0));
        }
    }
}

void BandLimitedStep::addRipple(float* out, double fraction, float delta) const {
    assert(fraction >= 0.0 && fraction < 1.0);
    const double position = fraction * kPhases;
    const int j = std::min(int(position), kPhases - 1);
    const float a = float(position - j);
    const std::array<float, kTaps>& r0 = m_ripple[std::size_t(j)];
    const std::array<float, kTaps>& r1 = m_ripple[std::size_t(j + 1)];
    for (int k = 0; k < kTaps; ++k)
        out[k] += delta * (r0[std::size_t(k)] + a * (r1[std::size_t(k)] - r0[std::size_t(k)]));
}

} // namespace quillon
