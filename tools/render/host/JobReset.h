// Bringing a plug-in instance that rendered a job back to a clean state for the next one: the
// programs and parameters it had when it loaded are noted (JobReset, for VST 2.4 plug-ins), and
// put back between jobs after every note and every sound is turned off and its tails have died
// away (drainTails, for an instrument of either format).
#pragma once

#include <cstdint>
#include <vector>

#include "Instrument.h"
#include "PluginHost.h"

namespace render {

class JobReset {
  public:
    // Notes the current program, every parameter and every program (or the bank chunk of a
    // plug-in that keeps its programs as chunks). Leaves the plug-in as it found it.
    void takeSnapshot(PluginHost& host);
    // All notes off and all sound off on every channel, then what the snapshot holds.
    void restore(PluginHost& host);

  private:
    bool taken = false;
    vst::VstIntPtr program = 0;
    std::vector<float> live;
    std::vector<std::vector<float>> programs;
    std::vector<char> bank;  // the bank chunk, for plug-ins that keep programs as chunks
};

// The instrument restored, then run on silence until its output has died away (below -200 dBFS
// for 50 ms, at most 30 s), so that release and echo tails of one job never sound in the next
// and the voices are free again. Leaves it stopped.
void drainTails(Instrument& instrument);

}  // namespace render
