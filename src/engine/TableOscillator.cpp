// Oscillator 1's set-up and inner loop.
#include "TableOscillator.h"

#include "Constants.h"
#include "Numeric.h"
#include "WaveTables.h"

namespace corvane {

TableOscillator::TableOscillator() noexcept : shape(WaveTables::get().sawtooth) {}

void TableOscillator::setSampleRate(float newSampleRate) noexcept {
    sampleRate = newSampleRate;
    scaler = float(double(kTableSize) / double(newSampleRate));
}

// Note 120 raised by 12 gives 132, which the mask turns into note 4. The 64-bit sum cannot
// overflow even when the offset sits at an int32 limit.
float TableOscillator::noteIncrement() const noexcept {
    // The sum is masked, not clamped: a note plus offset above 127 wraps to the bottom.
    const int64_t index = (int64_t(note) + int64_t(semitoneOffset)) & 127;
    return boundedIncrement(float(double(WaveTables::get().noteFrequency[index]) * double(scaler)));
}

void TableOscillator::update(float detune, float wave, float newLevel) noexcept {
    level = float(double(newLevel) * 0.5);
    // Truncation makes detune 0.99 (11.88) give 11 semitones; within 0..1 only a full 1 reaches
    // 12.
    semitoneOffset = truncToInt(double(detune) * 12.0);
    // Needs the new offset, so it follows it. The phase is left alone, so a pitch change continues
    // the wave where it stands.
    increment = noteIncrement();
    shape = WaveTables::get().shape(waveShapeOf(wave));
}

void TableOscillator::start(int newNote) noexcept {
    phase = 0.0f;
    note = newNote;
    increment = noteIncrement();
}

void TableOscillator::process(float* buffer, int frames) noexcept {
    const float* const s = shape;
    const double gain = double(level);
    const float step = increment;
    float p = phase;
    for (int n = 0; n < frames; ++n) {
        // One subtraction is enough: phase and step are each at most 4096, so p never exceeds
        // 8192.
        if (p > float(kTableSize)) p = float(double(p) - double(kTableSize));
        const float read = p;
        p = float(double(read) + double(step));
        // read lies in 0..4096 here; exactly 4096 is point 0 with a fraction of 0.
        const int32_t whole = int32_t(read);
        const double fraction = double(read) - double(whole);
        // At read 4095.5, i is 4095 and s[i + 1] is the guard point, a copy of s[0], so
        // interpolation crosses the seam without a second mask.
        const int32_t i = whole & kTableMask;
        const double v = double(s[i]) + fraction * (double(s[i + 1]) - double(s[i]));
        buffer[n] = float(v * gain + double(buffer[n]));
    }
    // May be stored above 4096; the next call wraps it before its first read.
    phase = p;
}

}  // namespace corvane
