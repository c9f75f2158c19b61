// The eleven parameters: names, labels, how each shows its value, and where it is stored.
#pragma once

#include "LiveValues.h"
#include "SynthProgram.h"

namespace corvane {

enum class Display {
    WaveShape,  // "Sawtooth", "Pulse" or "Sine", by the oscillator's own thresholds
    Semitones,  // value * 12, truncated
    Decibels,   // amplitude in dB
    Plain,      // the value
    Hertz,      // value * 11025
};

struct ParameterInfo {
    const char* name;  // at most 8 characters reach the host
    const char* label;
    Display display;
    std::atomic<float> SynthProgram::*field;
};

// Indexed by ParameterIndex.
extern const ParameterInfo kParameters[kParameterCount];

// The shape name for a "Wave 1" value.
const char* waveShapeName(float wave) noexcept;

}  // namespace corvane
