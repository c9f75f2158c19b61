// The project's own generator and distributions: the same draws on every machine.
#include "Random.h"

#include <cmath>
#include <cstddef>

namespace render {

// Turns a 64-bit seed into repeatable random values. The seed is stretched into four state words,
// next() steps them, and uniform() scales an output to [0, 1) for draw(), which shapes it by the
// distribution's kind and clips it. draw() reads args by position without looking at their number,
// so a distribution has to pass checkDistribution() first. Any change to the constants, the order
// of steps or the number of outputs a draw uses changes what existing seeds give.
uint64_t splitMix64(uint64_t& state) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

Random::Random(uint64_t seed) {
    uint64_t state = seed;
    for (uint64_t& word : s_) word = splitMix64(state);
}

namespace {
uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}
}  // namespace

uint64_t Random::next() {
    // The result comes from the state before this step. The updates below depend on their order: t
    // keeps the old s_[1], and the later XORs read words that the earlier ones have already
    // changed.
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

double Random::uniform() {
    // 53 bits fit a double exactly, so nothing rounds up: the largest result is 1 - 2^-53, never
    // 1.
    return double(next() >> 11) * 0x1.0p-53;
}

uint64_t deriveSeed(uint64_t seed, uint64_t index) {
    // Adding 1 keeps index 0 from using the bare seed. The multiplier is odd, so under one seed
    // different indexes give different states.
    uint64_t state = seed ^ (0x6a09e667f3bcc909ULL * (index + 1));
    splitMix64(state);
    return splitMix64(state);
}

namespace {
// ln 2 in two parts: the high one has its low bits zero, so k * kLn2High is exact for |k| < 2^11.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kSqrtHalf = 0.70710678118654752440;
}  // namespace

double portableLog(double x) {
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(x > 0.0) || !std::isfinite(x)) return std::nan("");
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <
    // 0.172, whose odd series falls by s^2 < 0.03 a term: 12 terms reach 1e-18.
    int e = 0;
    double m = std::frexp(x, &e);  // [1/2, 1)
    // Centres m around 1, where the series is shortest. For x = 1, frexp gives m = 0.5 and e = 1;
    // this makes them 1 and 0, so s is 0 and the logarithm exactly 0.
    if (m < kSqrtHalf) {
        m *= 2.0;
        e -= 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double sum = 0.0;
    // Horner's scheme, smallest term first: it ends with sum = s2/3 + s2^2/5 + ..., the series
    // without its leading 1, which lnM adds as the separate 2 s.
    for (int k = 23; k >= 3; k -= 2) sum = (sum + 1.0 / double(k)) * s2;
    const double lnM = 2.0 * s + 2.0 * s * sum;
    return (double(e) * kLn2High + (lnM + double(e) * kLn2Low));
}

double portableExp(double x) {
    if (std::isnan(x)) return x;
    if (x > 709.0) return HUGE_VAL;
    if (x < -745.0) return 0.0;
    // x = k ln 2 + r with |r| <= ln 2 / 2; e^r by its Taylor series (r^n / n! < 1e-18 at n = 17).
    const double k = std::floor(x / (kLn2High + kLn2Low) + 0.5);
    // Taking off the exact high product first and the small correction second keeps digits of r
    // that a single rounded k ln 2 would lose.
    const double r = (x - k * kLn2High) - k * kLn2Low;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 18; ++n) {
        term = term * r / double(n);
        sum += term;
    }
    // Multiplies by 2^k. For x = 1, k is 1 and r about 0.3069, so sum is about 1.3591 and doubles
    // to 2.7183.
    return std::ldexp(sum, int(k));
}

Distribution::Kind distributionKind(const std::string& name) {
    using K = Distribution::Kind;
    if (name == "uniform") return K::Uniform;
    if (name == "choice") return K::Choice;
    if (name == "normal") return K::Normal;
    if (name == "log_uniform") return K::LogUniform;
    return K::None;
}

const char* distributionName(Distribution::Kind kind) {
    using K = Distribution::Kind;
    switch (kind) {
        case K::Uniform:
            return "uniform";
        case K::Choice:
            return "choice";
        case K::Normal:
            return "normal";
        case K::LogUniform:
            return "log_uniform";
        case K::None:
            break;
    }
    return "";
}

std::string checkDistribution(const Distribution& d) {
    using K = Distribution::Kind;
    const std::string name = distributionName(d.kind);
    if (d.kind == K::None) return "not a distribution";
    // Has to come before the comparisons below: with a NaN, low > high is false and the pair would
    // pass.
    for (double a : d.args)
        if (!std::isfinite(a)) return name + ": the values must be finite numbers";
    if (d.kind == K::Choice) return d.args.empty() ? "choice: the list must not be empty" : "";
    if (d.args.size() != 2)
        return name + (d.kind == K::Normal ? ": expected [mean, standard deviation]"
                                           : ": expected [low, high]");
    if (d.kind == K::Normal)
        return d.args[1] >= 0.0 ? "" : "normal: the standard deviation must not be negative";
    if (d.args[0] > d.args[1]) return name + ": the low end must not be above the high end";
    if (d.kind == K::LogUniform && !(d.args[0] > 0.0))
        return "log_uniform: the low end must be above 0";
    return "";
}

bool fitsRange(const Distribution& d, double minimum, double maximum) {
    if (d.kind == Distribution::Kind::Normal)
        return !d.args.empty() && d.args[0] >= minimum && d.args[0] <= maximum;
    for (double a : d.args)
        if (!(a >= minimum && a <= maximum)) return false;
    // An empty list fits no range, though the loop found nothing against it.
    return !d.args.empty();
}

double draw(const Distribution& d, Random& random, double minimum, double maximum) {
    using K = Distribution::Kind;
    double value = 0.0;
    switch (d.kind) {
        case K::Uniform:
            value = d.args[0] + (d.args[1] - d.args[0]) * random.uniform();
            break;
        case K::Choice: {
            std::size_t i = std::size_t(random.uniform() * double(d.args.size()));
            if (i >= d.args.size()) i = d.args.size() - 1;
            value = d.args[i];
            break;
        }
        case K::Normal: {
            double u = 0.0, v = 0.0, s = 0.0;
            // Draws points in the square until one lies inside the unit circle and off its centre,
            // where log(s) / s has no value. A normal draw thus uses two or more outputs in pairs,
            // while the other kinds use one, so it shifts what later draws from the same generator
            // receive by a varying amount.
            do {
                u = 2.0 * random.uniform() - 1.0;
                v = 2.0 * random.uniform() - 1.0;
                s = u * u + v * v;
            } while (!(s > 0.0 && s < 1.0));
            const double z = u * std::sqrt(-2.0 * portableLog(s) / s);
            value = d.args[0] + d.args[1] * z;
            break;
        }
        case K::LogUniform: {
            const double lo = portableLog(d.args[0]), hi = portableLog(d.args[1]);
            value = portableExp(lo + (hi - lo) * random.uniform());
            break;
        }
        case K::None:
            break;
    }
    // A value outside is moved to the limit, not drawn again, so a normal distribution's tails
    // gather at the ends and the range does not alter how many outputs are used.
    if (value < minimum) value = minimum;
    if (value > maximum) value = maximum;
    return value;
}

}  // namespace render
