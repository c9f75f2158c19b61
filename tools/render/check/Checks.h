// The bodies of the checks and what they share; private to check/.
#pragma once

#include <memory>
#include <string>

#include "CheckSuite.h"
#include "Take.h"

namespace render::check {

TestOutcome pass(std::string finding = {});
TestOutcome fail(std::string finding);
TestOutcome notApplicable(std::string finding);

// A new instance at a rate and block size, with a meter around its block calls (or none).
std::unique_ptr<Instrument> newInstance(CheckContext& context, float rate, int32_t block,
                                        std::string& error, AudioMeter* meter = nullptr);
// The plan of the usual take: the notes and a little after them.
RenderPlan notesPlan(double rate);
// The plan of a take that goes on until half a second of silence, at most `tail` seconds after
// `from`.
RenderPlan untilSilentPlan(double rate, uint64_t from, double tail);

// Each check by its name.
TestOutcome checkLoadUnload(CheckContext& c);
TestOutcome checkOpenClose(CheckContext& c);
TestOutcome checkIdentity(CheckContext& c);
TestOutcome checkParameters(CheckContext& c);
TestOutcome checkPrograms(CheckContext& c);
TestOutcome checkRates(CheckContext& c);
TestOutcome checkBlocks(CheckContext& c);
TestOutcome checkFinite(CheckContext& c);
TestOutcome checkSubnormal(CheckContext& c);
TestOutcome checkReleaseSilence(CheckContext& c);
TestOutcome checkAllNotesOff(CheckContext& c);
TestOutcome checkAllSoundOff(CheckContext& c);
TestOutcome checkInstances(CheckContext& c);
TestOutcome checkSuspendResume(CheckContext& c);
TestOutcome checkStateRoundTrip(CheckContext& c);
TestOutcome checkParameterThread(CheckContext& c);
TestOutcome checkParameterRange(CheckContext& c);
TestOutcome checkRealTime(CheckContext& c);
TestOutcome checkRealtimeSafety(CheckContext& c);

}  // namespace render::check
