// How long a render will be, the --max-length guard, and durations as people write them.
#pragma once

#include <cstdint>
#include <string>

#include "MidiFile.h"

namespace render {

// Where the song ends: at its last End of Track, or at its last channel message.
enum class SongEnd { EndOfTrack, LastEvent };

// Sets song.endTick for the chosen end.
void applySongEnd(MidiSong& song, SongEnd end);

// "90", "90s", "1.5m", "24h", "1:30:00" (hours, minutes, seconds); false unless it is a
// finite length of at least zero.
bool parseDuration(const std::string& text, double& seconds);

// "3:25:07.5" or "4.2 s", for messages.
std::string describeDuration(double seconds);

// The most frames a render of this song can give: the song and the whole tail.
uint64_t longestRender(const MidiSong& song, uint32_t rate, double tailSeconds);

// False, with a message naming the length, when the render could pass maxSeconds.
bool checkLength(const MidiSong& song, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error);
// The same for audio of this many frames fed to the plug-in's inputs.
bool checkLength(uint64_t frames, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error);

}  // namespace render
