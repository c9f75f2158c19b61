// How long a render lasts: where the song ends, the tail after it, and the --max-length guard.
#pragma once

#include <cstdint>
#include <string>

#include "MidiFile.h"

namespace render {

// Where the song ends: at its last End of Track, or at its last channel message.
enum class SongEnd { EndOfTrack, LastEvent };

// Sets song.endTick for the chosen end.
void applySongEnd(MidiSong& song, SongEnd end);

// The tail after the song and the silence rule that ends it early.
struct RenderSettings {
    uint64_t minimumFrames = 0;  // the song lasts at least this long (audio fed to the inputs)
    double tailSeconds = 5.0;    // at most this long after the song's end
    double quietSeconds = 0.5;   // or until the output has been this long below the threshold
    double quietLevel = 1.5848931924611134e-05;  // -96 dBFS
};

// The song's end in frames: its end tick, or the input audio's end when that is later.
uint64_t songEndFrame(const MidiSong& song, const RenderSettings& settings, uint32_t rate);

// The most frames a render of this song can give: the song and the whole tail.
uint64_t longestRender(const MidiSong& song, uint32_t rate, double tailSeconds);

// False, with a message naming the length, when the render could pass maxSeconds.
bool checkLength(const MidiSong& song, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error);
// The same for audio of this many frames fed to the plug-in's inputs.
bool checkLength(uint64_t frames, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error);

}  // namespace render
