// The parameters as the engine reads them: their numbering and one relaxed atomic value each.
#pragma once

#include <array>
#include <atomic>

namespace corvane {

// The numbering hosts see; every table of the parameters is indexed by it.
enum ParameterIndex : int {
    kWave1 = 0,
    kDetune,
    kLevel1,
    kLevel2,
    kVolume,
    kAttack,
    kDecay,
    kSustain,
    kRelease,
    kCutoff,
    kResonance,
};
constexpr int kParameterCount = kResonance + 1;

// The current value of every parameter, nominally 0..1 and never clamped. Any thread may
// write a value while a block renders; the rendering reads each one whole, relaxed, at the
// moments Synth::render names. Indexes outside 0..kParameterCount - 1 are the caller's fault.
class LiveValues {
  public:
    LiveValues() noexcept = default;
    LiveValues(const LiveValues&) = delete;
    LiveValues& operator=(const LiveValues&) = delete;

    float get(int index) const noexcept {
        return values[std::size_t(index)].load(std::memory_order_relaxed);
    }
    void set(int index, float value) noexcept {
        values[std::size_t(index)].store(value, std::memory_order_relaxed);
    }

  private:
    std::array<std::atomic<float>, kParameterCount> values{};
};

}  // namespace corvane
