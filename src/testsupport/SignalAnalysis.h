// SignalAnalysis: the spectrum of a test signal, for tests that judge sound by ear's measure.
#pragma once

#include <span>
#include <vector>

namespace quillon::test {

// Power per frequency bin (size / 2 + 1 bins, bin k at k x rate / size Hz): the average of the
// periodograms of half-overlapping segments of size samples (a power of two), each under a
// four-term Blackman-Harris window (side lobes 92 dB down), so that a strong tone does not hide
// weak ones a few bins away.
std::vector<double> powerSpectrum(std::span<const double> signal, int size);

// 10 log10 of a power ratio, floored at -300.
double decibels(double ratio);

} // namespace quillon::test
