// Oscillator 2's note start and inner loop.
#include "BandLimitedOscillator.h"

#include <cmath>

#include "BandLimitedBank.h"
#include "Constants.h"
#include "Numeric.h"

namespace corvane {

// Starting on the shared empty bank keeps both pointers valid, so process() can run before
// setBank() and writes silence.
BandLimitedOscillator::BandLimitedOscillator() noexcept
    : table(BandLimitedBank::empty().table(0)), bank(&BandLimitedBank::empty()) {}

void BandLimitedOscillator::setBank(const BandLimitedBank& newBank) noexcept {
    bank = &newBank;
    // A number past the new bank's last table reads as silence until the next wrap.
    table = newBank.table(tableIndex);
}

void BandLimitedOscillator::setLevel(float newLevel) noexcept {
    level = float(double(newLevel) * 0.5);
}

void BandLimitedOscillator::start(int note) noexcept {
    const double rate = double(bank->sampleRate());
    const float e = float(double(note - 69) / 12.0);
    const float p = float(std::pow(2.0, double(e)));
    const float f = float(double(p) * double(kReferencePitch));
    increment = boundedIncrement(float(double(f) * double(kTableSize) / rate));
    // For note 69 at 44100 Hz the increment is about 40.87 and this is about 21.53; their product
    // is about 880, twice 440 Hz.
    mapScale = float(rate * 2.0 / double(kTableSize));
    phase = 0.0f;
    tableIndex = bank->lookup(truncToInt(double(f) * 2.0));
    table = bank->table(tableIndex);
}

void BandLimitedOscillator::process(float* buffer, int frames) noexcept {
    const float* t = table;
    const double gain = double(level);
    const float step = increment;
    float p = phase;
    for (int n = 0; n < frames; ++n) {
        // p lies in 0..4096; exactly 4096 reads point 0 with a fraction of 0.
        const int32_t whole = int32_t(p);
        const int32_t i = whole & kTableMask;
        // At whole = 4095 this wraps to point 0, joining the period's end to its start.
        const int32_t j = (whole + 1) & kTableMask;
        const float frac = float(double(p) - double(whole));
        buffer[n] =
            float(((1.0 - double(frac)) * double(t[i]) + double(frac) * double(t[j])) * gain);
        p = float(double(p) + double(step));
        if (p > float(kTableSize)) {
            // Both factors date from start(), so their product still gives the note's pitch after
            // a bank change.
            tableIndex = bank->lookup(truncToInt(double(mapScale) * double(step)));
            t = bank->table(tableIndex);
            // One subtraction brings p back in range as long as step is at most 4096.
            p = float(double(p) - double(kTableSize));
        }
    }
    phase = p;
    table = t;
}

}  // namespace corvane
