// The eleven parameters as hosts see them: names, labels, defaults and display texts.
#pragma once

#include <cstdint>

#include "LiveValues.h"

namespace corvane {

enum class Display {
    WaveShape,  // "Sawtooth", "Pulse" or "Sine", the shape the oscillator plays
    Semitones,  // value * 12, truncated
    Decibels,   // amplitude in dB
    Plain,      // the value
    Hertz,      // value * 11025
};

struct ParameterInfo {
    const char* name;  // at most 8 characters reach the host
    const char* label;
    Display display;
    float defaultValue;  // every new program's
};

// Indexed by ParameterIndex.
extern const ParameterInfo kParameters[kParameterCount];

// The shape name for a "Wave 1" value.
const char* waveShapeName(float wave) noexcept;

// The display text of value as parameter index (0..kParameterCount - 1), at most maxLen
// characters and a terminator into text.
void parameterDisplay(int index, float value, char* text, int32_t maxLen) noexcept;

}  // namespace corvane
