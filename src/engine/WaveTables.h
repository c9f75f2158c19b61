// The process-wide fixed tables: a sine period, the three oscillator shapes and the note pitches.
#pragma once

#include <cstdint>

#include "Constants.h"

namespace corvane {

enum class WaveShape : int32_t { Sawtooth, Pulse, Sine };

// The shape a "Wave 1" value plays: the value widened to double, below 0.3 the sawtooth, below
// 0.6 the pulse, otherwise (NaN included) the sine. The float nearest 0.3 lies above the double
// 0.3, so 0.3f is a pulse; likewise 0.6f a sine. The oscillator and the display both ask here.
WaveShape waveShapeOf(float wave) noexcept;

// One copy per process, filled on first use (thread-safe static initialisation) and never
// written again, so readers on any thread always see finished tables.
//
// Shape tables hold one period of kTableSize points plus a guard point equal to point 0, so
// linear interpolation between the last point and the next never wraps its index.
struct WaveTables {
    float sineTable[kTableSize];       // sin(2*pi*i/4096), source of the band-limited bank
    float approxSine[kTableSize + 1];  // rational sine approximation, guard point
    float sawtooth[kTableSize + 1];    // rising ramp from -1, guard point
    float pulse[kTableSize + 1];       // -1 for the first quarter, +1 after, guard point
    float noteFrequency[128];          // Hz of MIDI notes 0..127

    static const WaveTables& get() noexcept;
    // The shape table, with its guard point.
    const float* shape(WaveShape which) const noexcept;

    // Sine-like wave at table position x in 0..4096 (one period).
    //   y = (x - a) / (b*x*x + c) - d*x + a/c   on a quarter period, mirrored to a full one.
    // Peaks slightly below 1, at points 1022 and 1026; off a true sine by about 1/7000.
    static float approximateSine(double x) noexcept;

  private:
    WaveTables() noexcept;
};

}  // namespace corvane
