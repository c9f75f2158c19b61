// The output filter: a Chamberlin state-variable low-pass run at twice the sample rate.
#pragma once

#include <cstdint>

namespace corvane {

enum FilterMode : int32_t { LowPass = 0, BandPass = 1, HighPass = 2, Notch = 3 };

// Per iteration, with input u:
//   notch = u - q band;  low += f band;  high = notch - low;  band += f high
// with f = 2 sin(pi r), r = min(cutoff / 8, 0.24) and q = 2 resonance. Each input sample x
// drives two iterations, first with (previous x + x) / 2, then with x; the output is the
// selected state after the second, halved. The corner lies at cutoff * rate / 4. A 1e-18
// term in the first iteration keeps the states out of the subnormal range on silence, so
// silent input gives about 1e-19, not exact zeros. Resonance 0 leaves it undamped.
class StateVariableFilter {
  public:
    StateVariableFilter() noexcept { setCutoffResonance(440.0f, 0.5f); }

    // Normalized "Cutoff" and "Resonance"; touches no state, so it is click-free per block.
    void setCutoffResonance(float cutoff, float resonance) noexcept;
    // Filters count samples of buffer in place.
    void process(float* buffer, int count) noexcept;
    // Returns the filter to its constructed state when a value it carries from sample to
    // sample (the previous input, band, low) is not finite or beyond kRunawayLimit, and says
    // whether it did. Settings far outside 0..1 (a negative or huge "Resonance", a "Cutoff"
    // of -infinity, a NaN or huge level in the mix) drive the states there, and nothing in
    // the iteration ever brings them back. Settings within 0..1 keep the states many orders
    // of magnitude below the limit, so they are never touched.
    bool recover() noexcept;
    static constexpr float kRunawayLimit = 1e18f;

    // The running values in locals, for a loop that feeds the filter one sample at a time
    // between other work; process() is steps() over the buffer. save() puts them back.
    class Run;

    float frequency = 0.0f;
    float damping = 0.0f;
    float lastInput = 0.0f;
    float notch = 0.0f;
    float band = 0.0f;
    float high = 0.0f;
    float low = 0.0f;
    FilterMode mode = LowPass;
};

// a * b + c on doubles that hold floats, as two roundings: the product of two floats is exact
// in double, so a fused multiply-add (one rounding) gives the same bits, and a caller compiled
// for it may pass its own.
struct SeparateMulAdd {
    static double apply(double a, double b, double c) noexcept { return a * b + c; }
};

class StateVariableFilter::Run {
  public:
    Run() noexcept = default;  // at rest, f = q = 0: for a caller that has no filter to run
    explicit Run(const StateVariableFilter& filter) noexcept
        : f(double(filter.frequency)),
          q(double(filter.damping)),
          previous(filter.lastInput),
          n(filter.notch),
          b(filter.band),
          h(filter.high),
          l(filter.low),
          mode(filter.mode) {}

    // One input sample in, one output sample out. Each MulAdd multiplies a coefficient by a
    // state, both floats: m - q b is m + (-q) b, and l + f b, b + f h as written.
    template <class MulAdd = SeparateMulAdd>
    inline __attribute__((always_inline)) float step(float x) noexcept {
        const float m = float((double(previous) + double(x)) / 2.0);
        previous = x;

        n = float(MulAdd::apply(-q, double(b), double(m)) + double(kDenormalGuard));
        l = float(MulAdd::apply(f, double(b), double(l)));
        h = float(double(n) - double(l));
        b = float(MulAdd::apply(f, double(h), double(b)));

        n = float(MulAdd::apply(-q, double(b), double(x)));
        l = float(MulAdd::apply(f, double(b), double(l)));
        h = float(double(n) - double(l));
        b = float(MulAdd::apply(f, double(h), double(b)));

        float selected;
        switch (mode) {
            case BandPass:
                selected = b;
                break;
            case HighPass:
                selected = h;
                break;
            case Notch:
                selected = n;
                break;
            case LowPass:
            default:
                selected = l;
                break;
        }
        return float(double(selected) / 2.0);
    }

    // Filters count samples in place.
    template <class MulAdd = SeparateMulAdd>
    inline __attribute__((always_inline)) void steps(float* samples, int count) noexcept {
        for (int k = 0; k < count; ++k) samples[k] = step<MulAdd>(samples[k]);
    }

    void save(StateVariableFilter& filter) const noexcept {
        filter.lastInput = previous;
        filter.notch = n;
        filter.band = b;
        filter.high = h;
        filter.low = l;
    }

  private:
    static constexpr float kDenormalGuard = 1e-18f;

    double f = 0.0, q = 0.0;
    float previous = 0.0f, n = 0.0f, b = 0.0f, h = 0.0f, l = 0.0f;
    FilterMode mode = LowPass;
};

}  // namespace corvane
