// Standard MIDI File bytes built by hand, for the parser's fixtures and the tool's input files.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace midibytes {

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(char(uint8_t(v)));
    return out;
}

inline std::string be(uint32_t value, int size) {
    std::string out;
    for (int i = size - 1; i >= 0; --i) out.push_back(char(uint8_t(value >> (8 * i))));
    return out;
}

inline std::string vlq(uint32_t value) {
    std::string out(1, char(value & 0x7F));
    while (value >>= 7) out.insert(out.begin(), char(0x80 | (value & 0x7F)));
    return out;
}

inline std::string chunk(const std::string& id, const std::string& body) {
    return id + be(uint32_t(body.size()), 4) + body;
}

// MThd with the division word as stored: ticks per quarter, or 0x8000 | SMPTE bits.
inline std::string header(int format, int tracks, uint16_t division) {
    return chunk("MThd", be(uint32_t(format), 2) + be(uint32_t(tracks), 2) + be(division, 2));
}

// The SMPTE division word: frames per second (24, 25, 29, 30) and ticks per frame.
inline uint16_t smpte(int framesPerSecond, int ticksPerFrame) {
    return uint16_t((uint8_t(int8_t(-framesPerSecond)) << 8) | uint8_t(ticksPerFrame));
}

// A track body, event by event: each call adds a delta time and the event's bytes.
class Track {
  public:
    Track& at(uint32_t delta, const std::string& event) {
        body += vlq(delta) + event;
        return *this;
    }
    Track& at(uint32_t delta, std::initializer_list<int> event) { return at(delta, bytes(event)); }
    Track& tempo(uint32_t delta, uint32_t microsPerQuarter) {
        return at(delta, bytes({0xFF, 0x51, 0x03}) + be(microsPerQuarter, 3));
    }
    // Numerator and the denominator's power of two, as stored.
    Track& signature(uint32_t delta, int numerator, int denominatorPower) {
        return at(delta, {0xFF, 0x58, 0x04, numerator, denominatorPower, 24, 8});
    }
    // A track-name meta event.
    Track& name(uint32_t delta, const std::string& text) {
        return at(delta, bytes({0xFF, 0x03}) + vlq(uint32_t(text.size())) + text);
    }
    Track& end(uint32_t delta = 0) { return at(delta, {0xFF, 0x2F, 0x00}); }
    std::string raw() const { return body; }
    std::string chunk() const { return midibytes::chunk("MTrk", body); }

  private:
    std::string body;
};

// A format 0 file at 480 ticks a quarter and 120 bpm with one note (A4) of `length` ticks.
inline std::string oneNote(uint32_t tick, uint32_t length) {
    return header(0, 1, 480) + Track()
                                   .tempo(0, 500000)
                                   .at(tick, {0x90, 69, 100})
                                   .at(length, {0x80, 69, 0})
                                   .end()
                                   .chunk();
}

}  // namespace midibytes
