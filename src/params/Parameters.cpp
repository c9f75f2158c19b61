// The parameter table and the display texts.
#include "Parameters.h"

#include "Numeric.h"
#include "VstText.h"
#include "WaveTables.h"

namespace corvane {

// Holds the fixed table that ties each parameter index to its name, unit, display kind and
// default, and turns a stored value into text by switching on that kind. Rows stand in
// ParameterIndex order, so moving one gives its name and default to another value.
const ParameterInfo kParameters[kParameterCount] = {
    {"Wave 1", "Shape", Display::WaveShape, 0.0f}, {"Detune", "Semi", Display::Semitones, 0.0f},
    {"Levl 1", "dB", Display::Decibels, 0.5f},     {"Levl 2", "dB", Display::Decibels, 0.5f},
    {"Volume", "dB", Display::Decibels, 0.9f},     {"Attack", "s", Display::Plain, 0.5f},
    {"Decay", "s", Display::Plain, 0.5f},          {"Sustain", "level", Display::Plain, 0.0f},
    {"Release", "s", Display::Plain, 0.1f},        {"Cutoff", "Hz", Display::Hertz, 0.4f},
    {"Resonance", "", Display::Plain, 0.1f},
};

const char* waveShapeName(float wave) noexcept {
    // The ranges of each shape are left to waveShapeOf, so none are repeated here.
    switch (waveShapeOf(wave)) {
        case WaveShape::Sawtooth:
            return "Sawtooth";
        case WaveShape::Pulse:
            return "Pulse";
        case WaveShape::Sine:
        default:
            return "Sine";
    }
}

void parameterDisplay(int index, float value, char* text, int32_t maxLen) noexcept {
    switch (kParameters[index].display) {
        case Display::WaveShape:
            vst::vst_strncpy(text, waveShapeName(value), maxLen);
            break;
        case Display::Semitones:
            // Truncation drops the fraction: 0.99 gives 11.88 and shows 11.
            vst::int2string(truncToInt(double(value) * 12.0), text, maxLen);
            break;
        case Display::Decibels:
            vst::dB2string(value, text, maxLen);
            break;
        case Display::Plain:
            vst::float2string(value, text, maxLen);
            break;
        case Display::Hertz:
            // The default cutoff of 0.4 comes to about 4410.
            vst::float2string(float(double(value) * 11025.0), text, maxLen);
            break;
    }
}

}  // namespace corvane
