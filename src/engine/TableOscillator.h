// Oscillator 1: a plain shape table read with linear interpolation, pitched from the note table.
#pragma once

#include <cstdint>

namespace corvane {

// Reads sawtooth, pulse or sine-like shape (by "Wave 1") at the note's frequency moved up by
// trunc(detune * 12) semitones, and adds level/2 times it into a buffer:
//   v = s[i] + (p - i) (s[i+1] - s[i]),  i = trunc(p),  p advancing by f * 4096 / rate.
// No band limiting: harmonics above half the rate alias. The phase wraps before each read.
class TableOscillator {
  public:
    TableOscillator() noexcept;

    void setSampleRate(float newSampleRate) noexcept;
    // Once per block before rendering: "Detune", "Wave 1" and "Levl 1", nominally 0..1.
    void update(float detune, float wave, float newLevel) noexcept;
    void start(int newNote) noexcept;
    // Adds frames samples into buffer.
    void process(float* buffer, int frames) noexcept;

    float scaler = 0.09287981688976288f;  // table points per sample per hertz (4096 / 44100)
    float sampleRate = 44100.0f;
    int32_t note = 0;
    float phase = 0.0f;
    float increment = 0.0f;
    const float* shape;  // one of the WaveTables shapes, with its guard point
    float level = 0.0f;
    int32_t semitoneOffset = 0;

  private:
    float noteIncrement() const noexcept;
};

}  // namespace corvane
