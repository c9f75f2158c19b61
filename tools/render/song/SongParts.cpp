// A song's channel messages dealt out to a rack's parts, event by event in song order.
#include "SongParts.h"

#include <algorithm>
#include <map>

namespace render {

namespace {

constexpr int kPercussionChannel = 10;

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// What a selector looks at in one event.
struct Origin {
    int channel;  // 1 to 16
    int track;    // from 1
    const std::string* trackName;
    int program;  // the channel's, 1 to 128
};

bool selects(const PartSelector& s, const Origin& o) {
    if (!s.channels.empty() && !contains(s.channels, o.channel)) return false;
    if (!s.trackNumbers.empty() || !s.trackNames.empty()) {
        // A track without a name is matched by none, not even by an empty one.
        const bool byName =
            !o.trackName->empty() &&
            std::find(s.trackNames.begin(), s.trackNames.end(), *o.trackName) != s.trackNames.end();
        if (!byName && !contains(s.trackNumbers, o.track)) return false;
    }
    if (!s.programs.empty() &&
        (o.channel == kPercussionChannel || !contains(s.programs, o.program)))
        return false;
    return true;
}

// Where the note ons of each channel and key went that have not had their note off yet, oldest
// first: a note held twice is ended in the order it was struck. Routes are shared by number so
// that a long run of notes costs an int each.
class HeldNotes {
  public:
    int idOf(const std::vector<std::size_t>& route) {
        const auto found = ids.emplace(route, int(routes.size()));
        if (found.second) routes.push_back(route);
        return found.first->second;
    }
    void strike(int channel, int key, int route) { held[index(channel, key)].ids.push_back(route); }
    // The route of the oldest note held on the key, which it releases; false when none is.
    bool release(int channel, int key, std::vector<std::size_t>& route) {
        Queue& q = held[index(channel, key)];
        if (q.head == q.ids.size()) return false;
        route = routes[std::size_t(q.ids[q.head++])];
        if (q.head == q.ids.size()) {
            q.ids.clear();
            q.head = 0;
        }
        return true;
    }

  private:
    struct Queue {
        std::vector<int> ids;
        std::size_t head = 0;
    };
    static std::size_t index(int channel, int key) { return std::size_t(channel - 1) * 128 + key; }
    std::vector<Queue> held = std::vector<Queue>(16 * 128);
    std::vector<std::vector<std::size_t>> routes;
    std::map<std::vector<std::size_t>, int> ids;
};

// The song without its events: what every part keeps of it.
MidiSong frameOf(const MidiSong& song) {
    MidiSong frame;
    frame.format = song.format;
    frame.trackCount = song.trackCount;
    frame.division = song.division;
    frame.tempos = song.tempos;
    frame.signatures = song.signatures;
    frame.endTick = song.endTick;
    frame.lastEventTick = 0;
    frame.trackNames = song.trackNames;
    return frame;
}

}  // namespace

SongSplit splitSong(const MidiSong& song, const std::vector<PartSelector>& selectors) {
    SongSplit split;
    const MidiSong frame = frameOf(song);
    split.parts.resize(selectors.size(), SongPart{frame, {}});

    std::vector<std::size_t> defaults;
    for (std::size_t i = 0; i < selectors.size(); ++i)
        if (selectors[i].takesAll()) defaults.push_back(i);

    int program[17];
    std::fill(std::begin(program), std::end(program), 1);
    bool droppedOn[17] = {};
    HeldNotes held;
    const std::string unnamed;
    std::vector<std::size_t> route;

    for (const ChannelEvent& e : song.events) {
        const uint8_t kind = e.bytes[0] & 0xF0;
        const int channel = (e.bytes[0] & 0x0F) + 1;
        const int key = e.bytes[1] & 0x7F;
        const bool noteOn = kind == 0x90 && e.size == 3 && e.bytes[2] != 0;
        const bool noteOff = (kind == 0x80 || (kind == 0x90 && !noteOn)) && e.size == 3;
        if (kind == 0xC0) program[channel] = (e.bytes[1] & 0x7F) + 1;

        if (!noteOff || !held.release(channel, key, route)) {
            const Origin origin{
                channel, e.track + 1,
                e.track < song.trackNames.size() ? &song.trackNames[e.track] : &unnamed,
                program[channel]};
            route.clear();
            for (std::size_t i = 0; i < selectors.size(); ++i)
                if (!selectors[i].takesAll() && selects(selectors[i], origin)) route.push_back(i);
            if (route.empty()) route = defaults;
        }
        if (noteOn) held.strike(channel, key, held.idOf(route));

        if (route.empty()) {
            ++split.dropped;
            droppedOn[channel] = true;
            continue;
        }
        for (std::size_t i : route) {
            SongPart& part = split.parts[i];
            if (kind == 0xC0 && selectors[i].programChangesToHost) {
                part.selects.push_back({e.tick, e.bytes[1] & 0x7F});
            } else {
                part.song.events.push_back(e);
                part.song.lastEventTick = std::max(part.song.lastEventTick, e.tick);
            }
        }
    }
    for (int c = 1; c <= 16; ++c)
        if (droppedOn[c]) split.droppedChannels.push_back(c);
    return split;
}

}  // namespace render
