// The generator behind sampled parameters, and the distributions drawn from it.
//
// xoshiro256** (Blackman and Vigna), its state filled by SplitMix64 from a 64-bit seed. Draws
// are made here with plain IEEE double arithmetic only (the logarithm and exponential too), so
// the same seed gives the same values on every machine and with every C++ library; the
// standard library's distributions do not promise that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

// One step of SplitMix64: advances `state` and returns the next output.
uint64_t splitMix64(uint64_t& state);

class Random {
  public:
    explicit Random(uint64_t seed);
    uint64_t next();
    // In [0, 1): the top 53 bits of the next output, times 2^-53.
    double uniform();

  private:
    uint64_t s_[4];
};

// The seed of the index-th of many things seeded from one seed (a recipe's lines).
uint64_t deriveSeed(uint64_t seed, uint64_t index);

// ln(x) for finite x > 0, and e^x for finite x, to within a few units in the last place; the
// same bits everywhere.
double portableLog(double x);
double portableExp(double x);

// A parameter's value drawn at random instead of given.
struct Distribution {
    enum class Kind { None, Uniform, Choice, Normal, LogUniform };
    Kind kind = Kind::None;
    // Uniform and LogUniform: {low, high}; Normal: {mean, standard deviation}; Choice: the values.
    std::vector<double> args;
};

// "uniform", "choice", "normal", "log_uniform" (Kind::None for any other).
Distribution::Kind distributionKind(const std::string& name);
const char* distributionName(Distribution::Kind kind);

// Whether the arguments make a distribution; the problem in words when not ("uniform: the low
// end must not be above the high end"). Finite numbers throughout; Uniform and LogUniform two
// with low <= high, LogUniform's low above 0; Normal two with a standard deviation >= 0;
// Choice at least one.
std::string checkDistribution(const Distribution& d);
// Whether every value the distribution can give lies from `minimum` to `maximum`; a normal
// distribution is clipped to that range, so only its mean must lie in it.
bool fitsRange(const Distribution& d, double minimum, double maximum);
// One draw, clipped to [minimum, maximum]. Uniform: low + (high - low) u; Choice: the value at
// floor(u n); Normal: mean + sd z, z from Marsaglia's polar method (the first of its pair);
// LogUniform: exp(ln low + (ln high - ln low) u).
double draw(const Distribution& d, Random& random, double minimum, double maximum);

}  // namespace render
