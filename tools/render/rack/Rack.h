// A rack: the parts of one song, each an instrument with the MIDI it takes, its settings, its
// gain and its pan; read from a rack file, or made one part per channel for --stems alone.
#pragma once

#include <string>
#include <vector>

#include "JobSettings.h"
#include "MidiFile.h"
#include "SongParts.h"

namespace render {

struct RackPart {
    std::string name;       // unique in the rack; names its stem file
    PartSelector selector;  // what MIDI it takes
    JobSettings settings;   // the render's, with the part's plug-in, parameters, preset, program
                            // and input audio
    double gainDb = 0.0;
    double pan = 0.0;  // -1 (left) to 1 (right)
};

struct Rack {
    std::vector<RackPart> parts;
};

// Reads a rack file's text. Paths in it are taken from `folder`; every other setting comes
// from `base`. False with `error` naming the part and field ("parts[2] (bass): pan: must be a
// number from -1 to 1").
bool parseRack(const std::string& text, const std::string& folder, const JobSettings& base,
               Rack& rack, std::string& error);

// The rack file at `path` (at most 16 MB) read into `text` and parsed, its paths from its own
// folder. False with `error` (a read problem, or parseRack's).
bool readRackFile(const std::string& path, const JobSettings& base, Rack& rack, std::string& text,
                  std::string& error);

// One part per channel that has events, named channel-01 to channel-16, each with `base`.
Rack rackByChannel(const MidiSong& song, const JobSettings& base);

// What a part takes, in words: "channels 2, 3; tracks Bass, 4", or "what no other part takes".
std::string describeSelector(const PartSelector& selector);

}  // namespace render
