// `corvane-render compare REFERENCE OUTPUT`: null tests of two audio files or two folders.
#pragma once

#include <string>

namespace cli {

// A tolerance in dBFS as the command line gives it: a number at or below 0, or -inf (only
// identical audio passes). False for anything else (NaN, a positive level, text).
bool parseToleranceDb(const std::string& text, double& db);

// argv[0] is "compare". 0 when every pair passes, 1 when one fails, 2 for a bad command line.
int compareMain(int argc, char** argv);

}  // namespace cli
