// The parameter table.
#include "Parameters.h"

namespace corvane {

const ParameterInfo kParameters[kParameterCount] = {
    {"Wave 1", "Shape", Display::WaveShape, &SynthProgram::wave1},
    {"Detune", "Semi", Display::Semitones, &SynthProgram::detune},
    {"Levl 1", "dB", Display::Decibels, &SynthProgram::level1},
    {"Levl 2", "dB", Display::Decibels, &SynthProgram::level2},
    {"Volume", "dB", Display::Decibels, &SynthProgram::volume},
    {"Attack", "s", Display::Plain, &SynthProgram::attack},
    {"Decay", "s", Display::Plain, &SynthProgram::decay},
    {"Sustain", "level", Display::Plain, &SynthProgram::sustain},
    {"Release", "s", Display::Plain, &SynthProgram::release},
    {"Cutoff", "Hz", Display::Hertz, &SynthProgram::cutoff},
    {"Resonance", "", Display::Plain, &SynthProgram::resonance},
};

const char* waveShapeName(float wave) noexcept {
    // The same double thresholds as the oscillator's choice; NaN plays and shows the sine.
    const double w = double(wave);
    if (w < 0.3) return "Sawtooth";
    if (w < 0.6) return "Pulse";
    return "Sine";
}

}  // namespace corvane
