// Null tests of audio files: two files, or two folders file by file (by relative path), each
// pair passing when its shape agrees and the peak of its difference stays within a tolerance.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TestResults.h"

namespace render {

struct AudioShape {
    int rate = 0, channels = 0;
    int64_t frames = 0;
};

struct AudioComparison {
    std::string path;  // relative to both folders; for two files, the output as given
    bool pass = false;
    std::string finding;  // one line; "missing" (no output for a reference), "extra" (no reference)
    bool referenceRead = false, outputRead = false;  // the shapes below hold
    AudioShape reference, output;
    bool measured = false;   // both read through with the same shape: the numbers below hold
    bool identical = false;  // every sample equal (NaN equal to NaN)
    double peakDb = -INFINITY,
           rmsDb = -INFINITY;  // of the difference, dBFS; +inf: a non-finite one
    double seconds = 0.0;
};

// The default tolerance: the difference's peak must be at or below this, in dBFS.
constexpr double kDefaultToleranceDb = -120.0;

// Reads both files (any format libsndfile reads) in blocks, as doubles, and measures the
// difference over every sample of every channel. A file that cannot be read fails the pair with
// libsndfile's words.
AudioComparison compareAudioFiles(const std::string& reference, const std::string& output,
                                  double toleranceDb);

// The names compared in folders: .wav, .wave, .rf64, .w64, .flac, .aif, .aiff, .aifc, .caf,
// .ogg, .oga, .opus, .au, .snd, .mp3, in any case. Other files (labels, reports) are ignored.
bool isAudioName(const std::string& name);

// Every regular file with an audio name under folder, recursively (links to files followed,
// links to folders not), as paths relative to it, sorted. False with the reason when the folder
// or one beneath it cannot be read.
bool listAudioFiles(const std::string& folder, std::vector<std::string>& relative,
                    std::string& error);

// The pairs of two folders in path order: the files of both compared, a reference without an
// output "missing", an output without a reference "extra". False when a folder cannot be listed.
bool compareAudioFolders(const std::string& reference, const std::string& output,
                         double toleranceDb, std::vector<AudioComparison>& pairs,
                         std::string& error);

// A level as the findings write it: "-87.3", "-120", "-inf", "+inf".
std::string dbText(double db);

TestOutcome outcomeOf(const AudioComparison& pair);

// {"reference", "output", "tolerance_db" (null: -inf), "passed", "failed", "pairs": [{"path",
// "status", "finding", "identical", "peak_db", "rms_db" (null when not a finite number),
// "reference" and "output" ({"rate", "channels", "frames"}, null when not read)}]}, a line end.
std::string comparisonJson(const std::string& reference, const std::string& output,
                           double toleranceDb, const std::vector<AudioComparison>& pairs);

}  // namespace render
