// SignalAnalysis: a radix-2 FFT and Welch's averaged periodogram.
#include "testsupport/SignalAnalysis.h"

#include <cassert>
#include <cmath>
#include <complex>
#include <numbers>

namespace quillon::test {

namespace {

// Transforms a in place, so n must be a power of two, as powerSpectrum asserts. Elements first go
// into bit-reversed index order; then butterflies of length 2, 4, ..., n merge half-blocks with
// twiddle factors that turn by unit at each step.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // j tracks the bit reversal of i: adding one from the top clears the leading set bits and sets
    // the first clear one. For n = 8, i = 3 gives j = 6.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / double(len);
        const std::complex<double> unit(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= unit;
            }
        }
    }
}

} // namespace

std::vector<double> powerSpectrum(std::span<const double> signal, int size) {
    assert(size > 0 && (size & (size - 1)) == 0 && signal.size() >= std::size_t(size));
    const std::size_t n = std::size_t(size);
    std::vector<double> window(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * double(i) / double(n);
        window[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    std::vector<double> power(n / 2 + 1, 0.0);
    std::vector<std::complex<double>> buffer(n);
    int segments = 0;
    // Starts step by n/2, so segments overlap by half and a tail shorter than n is dropped: 2048
    // samples at size 1024 give starts 0, 512 and 1024.
    for (std::size_t start = 0; start + n <= signal.size(); start += n / 2, ++segments) {
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = signal[start + i] * window[i];
        fft(buffer);
        // Bins above n/2 mirror these for a real signal.
        for (std::size_t k = 0; k <= n / 2; ++k)
            power[k] += std::norm(buffer[k]);
    }
    for (double& p : power)
        p /= segments;
    return power;
}

double decibels(double ratio) {
    return ratio > 0.0 ? std::max(-300.0, 10.0 * std::log10(ratio)) : -300.0;
}

} // namespace quillon::test
