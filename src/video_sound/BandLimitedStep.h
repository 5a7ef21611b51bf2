// BandLimitedStep: a level change placed between two samples without aliasing.
//
// A square wave whose edges snap to whole samples carries every harmonic above the Nyquist
// frequency back into the audible band as tones that are not part of the sound. Here each edge
// is the step response of a low-pass filter (a Kaiser-windowed sinc, cut off below half the sample
// rate), positioned to the fraction of a sample where the edge fell. The step is split into the
// plain step, which the caller adds where it likes, and its ripple: what the filtered step differs
// from the plain one by, non-zero only for kTaps samples around it.
//
// For an edge at sample position t (whole part i, fraction f), the filtered step is centred on
// t + kDelay (a delay of 0.36 ms at 44100 Hz, so it touches nothing before t); its ripple covers
// samples i + 1 ... i + kTaps and the plain step belongs at sample i + 1 + kDelay.
//
//   taps 32, stop band from half the sample rate at 70 dB, pass band to 0.36 x the rate
//   (15.9 kHz at 44100 Hz); 64 tabled fractions with linear interpolation between them.
#pragma once

#include <array>

namespace quillon {

class BandLimitedStep {
  public:
    static constexpr int kTaps = 32;
    static constexpr int kDelay = kTaps / 2;

    // The one table; built at its first use.
    static const BandLimitedStep& instance();

    // Adds delta x the ripple of an edge at fraction (0 <= fraction < 1) of the sample before
    // out[0] to out[0] ... out[kTaps - 1].
    void addRipple(float* out, double fraction, float delta) const;

    // The filter's impulse response at u samples from its centre (0 outside +-kDelay); the
    // step is its integral, scaled to end at 1.
    static double impulseAt(double u);

  private:
    static constexpr int kPhases = 64;
    BandLimitedStep();
    std::array<std::array<float, kTaps>, kPhases + 1> m_ripple{};
};

} // namespace quillon
