// Oscillator 2: a band-limited sawtooth played from the bank table its pitch selects.
#pragma once

#include <cstdint>

namespace corvane {

class BandLimitedBank;

// Writes level/2 times the bank table for the note's equal-tempered frequency,
//   y = ((1 - a) t[i] + a t[(i + 1) & 4095]) * level,   i = trunc(phase), a = phase - i,
// reading before it advances and re-selecting the table through the map at every wrap.
// Its rate is its bank's: a new bank changes the tables at once and the pitch at the next start.
class BandLimitedOscillator {
  public:
    BandLimitedOscillator() noexcept;

    // The bank this oscillator reads; it must outlive its use here. A sounding note goes on
    // with the same table number in the new bank until its next wrap re-selects.
    void setBank(const BandLimitedBank& newBank) noexcept;
    // Once per block before rendering: "Levl 2", nominally 0..1.
    void setLevel(float newLevel) noexcept;
    void start(int note) noexcept;
    // Writes frames samples into buffer, replacing its contents.
    void process(float* buffer, int frames) noexcept;
    // The bank read now, for renderers that pick tables the way process() does.
    const BandLimitedBank& currentBank() const noexcept { return *bank; }

    float level = 0.0f;
    float phase = 0.0f;
    float increment = 0.0f;
    int32_t tableIndex = 0;
    float mapScale = 0.0f;  // 2 * rate / 4096: turns the increment back into twice the frequency
    const float* table;

  private:
    const BandLimitedBank* bank;
};

}  // namespace corvane
