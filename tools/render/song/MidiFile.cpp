// A strict reader of Standard MIDI Files: chunks, variable-length numbers, running status.
#include "MidiFile.h"

#include <algorithm>
#include <cstdio>

namespace render {

namespace {

// A cursor over bytes it does not own, which must outlive it. Reads check what is left before they
// move: u8, be and skip stay in place when they fail, but vlq may already have used up some bytes,
// so a failed read is not one to retry.
class Reader {
  public:
    Reader(const uint8_t* data, std::size_t size) : p(data), end(data + size) {}
    std::size_t left() const { return std::size_t(end - p); }
    bool u8(uint8_t& v) {
        if (p == end) return false;
        v = *p++;
        return true;
    }
    // Big-endian, with bytes at most four: more would shift the first ones out of v.
    bool be(int bytes, uint32_t& v) {
        if (left() < std::size_t(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | *p++;
        return true;
    }
    // At most four bytes, as the format allows: 0 to 0x0FFFFFFF.
    bool vlq(uint32_t& v, bool& tooLong) {
        v = 0;
        tooLong = false;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!u8(b)) return false;
            // Each byte adds seven bits, the high ones first, and a clear top bit ends the number:
            // 0x81 0x48 gives 1 * 128 + 72 = 200.
            v = (v << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        tooLong = true;
        return false;
    }
    bool skip(std::size_t n) {
        if (left() < n) return false;
        p += n;
        return true;
    }
    const uint8_t* here() const { return p; }

  private:
    const uint8_t* p;
    const uint8_t* end;
};

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Returns false so that parseTrack can record the error and leave in one statement.
bool fail(MidiParse& result, std::string message) {
    result.ok = false;
    result.error = std::move(message);
    return false;
}

// Program change and channel pressure carry one data byte, the other channel messages two. The
// status must be 0x80 to 0xEF, which parseTrack ensures by dealing with 0xF0 and above first.
int dataBytesOf(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// offset: where the track's body starts in the file, for messages.
bool parseTrack(const uint8_t* data, std::size_t size, std::size_t offset, uint16_t track,
                MidiParse& result) {
    Reader in(data, size);
    const std::string where = "track " + std::to_string(track + 1) + ": ";
    uint64_t tick = 0;
    uint8_t running = 0;
    uint8_t beforeMeta = 0;  // the running status a meta event cancelled
    bool named = false;      // a later track name is not the track's name
    // One entry per track, empty until a name is found, keeps the names' indices in step with the
    // track numbers.
    result.song.trackNames.emplace_back();
    while (in.left() > 0) {
        uint32_t delta;
        bool tooLong;
        if (!in.vlq(delta, tooLong))
            return fail(result, where + (tooLong ? "corrupt event time (more than four bytes)"
                                                 : "truncated event time"));
        tick += delta;
        // Meta and system exclusive events count here too, the end of track among them, so endTick
        // can lie past lastEventTick, which only channel messages move.
        result.song.endTick = std::max(result.song.endTick, tick);

        uint8_t first;
        if (!in.u8(first)) return fail(result, where + "truncated after an event time");
        if (first == 0xFF) {
            uint8_t type;
            uint32_t length;
            if (!in.u8(type) || !in.vlq(length, tooLong))
                return fail(result, where + "truncated meta event");
            if (in.left() < length)
                return fail(result, where + "meta event runs past the end of the track");
            const uint8_t* body = in.here();
            in.skip(length);
            // In a run of meta events only the first one finds a running status; the test keeps
            // the later ones from overwriting the saved status with zero.
            if (running != 0) beforeMeta = running;
            running = 0;
            if (type == 0x2F) return true;  // end of track; anything after it is ignored
            if (type == 0x03 && !named) {
                result.song.trackNames.back().assign(reinterpret_cast<const char*>(body), length);
                named = true;
            }
            if (type == 0x51 && length == 3) {
                // The three bytes are microseconds per quarter note, high byte first: 07 A1 20
                // gives 500000, which is 120 quarter notes a minute.
                const uint32_t micros =
                    (uint32_t(body[0]) << 16) | (uint32_t(body[1]) << 8) | body[2];
                if (micros == 0) return fail(result, where + "tempo of zero microseconds");
                result.song.tempos.push_back({tick, micros});
            } else if (type == 0x58 && length >= 2) {
                // The denominator is written as a power of two and kept in eight bits: 3 gives 8,
                // and 7 gives 128, the largest that fits.
                if (body[1] > 7)
                    return fail(result, where + "time signature denominator too large");
                const uint8_t numerator = body[0] == 0 ? 4 : body[0];
                result.song.signatures.push_back({tick, numerator, uint8_t(1u << body[1])});
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            uint32_t length;
            if (!in.vlq(length, tooLong)) return fail(result, where + "truncated system exclusive");
            if (!in.skip(length))
                return fail(result, where + "system exclusive runs past the end of the track");
            // Unlike a meta event, a system exclusive clears the saved status as well, so a data
            // byte right after it is refused.
            running = 0;
            beforeMeta = 0;
            continue;
        }
        if (first > 0xF0) return fail(result, where + "unexpected status byte " + hex(first));

        ChannelEvent event{tick, {0, 0, 0}, 0, track};
        int have = 0;
        if (first & 0x80) {
            running = first;
            beforeMeta = 0;
        } else {
            // A data byte with no running status falls back on the status a meta event cancelled.
            // As result is shared by the tracks, only the first such case in the whole file adds a
            // warning.
            if (running == 0 && beforeMeta != 0) {
                running = beforeMeta;
                if (result.warnings.empty())
                    result.warnings.push_back(
                        "track " + std::to_string(track + 1) + ", byte " +
                        std::to_string(offset + std::size_t(in.here() - 1 - data)) +
                        ": running status carried across a meta event; read on as common "
                        "players do");
            }
            if (running == 0) return fail(result, where + "data byte without a status byte");
            // The byte in first is already the first data byte, so the loop below reads only the
            // rest: with 0x90 running, 0x3C 0x40 becomes the event 90 3C 40.
            event.bytes[1] = first;
            have = 1;
        }
        event.bytes[0] = running;
        const int need = dataBytesOf(running);
        for (; have < need; ++have) {
            uint8_t b;
            if (!in.u8(b)) return fail(result, where + "truncated channel message");
            if (b & 0x80)
                return fail(result, where + "status byte " + hex(b) + " where a data byte belongs");
            event.bytes[1 + have] = b;
        }
        event.size = uint8_t(1 + need);
        result.song.events.push_back(event);
        result.song.lastEventTick = std::max(result.song.lastEventTick, tick);
    }
    return true;  // a track may end without its end-of-track event
}

}  // namespace

MidiParse parseMidiFile(const uint8_t* data, std::size_t size) {
    MidiParse result;
    Reader in(data, size);
    uint32_t id, length;
    if (!in.be(4, id) || id != 0x4D546864 /* MThd */) {
        fail(result, "not a MIDI file (no MThd header)");
        return result;
    }
    uint32_t format, tracks, division;
    // The length is tested before length - 6 is worked out, which would wrap for anything below
    // six. A longer header is accepted and its extra bytes are skipped.
    if (!in.be(4, length) || length < 6 || !in.be(2, format) || !in.be(2, tracks) ||
        !in.be(2, division) || !in.skip(length - 6)) {
        fail(result, "truncated MIDI header");
        return result;
    }
    if (format == 2) {
        fail(result, "MIDI format 2 (independent sequences) is not supported; use format 0 or 1");
        return result;
    }
    if (format > 2) {
        fail(result, "unknown MIDI format " + std::to_string(format));
        return result;
    }
    if (tracks == 0) {
        fail(result, "the MIDI file has no tracks");
        return result;
    }
    Division& d = result.song.division;
    if (division & 0x8000) {
        // The high byte holds the frame rate as a negative number in two's complement: 0xE728
        // gives 25 frames per second with 40 ticks each.
        const int fps = -int(int8_t(division >> 8));
        d.smpte = true;
        d.framesPerSecond = fps;
        d.ticksPerFrame = uint8_t(division & 0xFF);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || d.ticksPerFrame == 0) {
            fail(result, "bad SMPTE time division");
            return result;
        }
    } else {
        d.ticksPerQuarter = uint16_t(division);
        if (d.ticksPerQuarter == 0) {
            fail(result, "time division of zero ticks per quarter note");
            return result;
        }
    }
    result.song.format = int(format);
    result.song.trackCount = int(tracks);

    uint32_t found = 0;
    // Only MTrk chunks count towards the header's number, and reading stops once it is reached, so
    // bytes after the last counted track are not looked at.
    while (found < tracks) {
        if (in.left() == 0) {
            fail(result, "truncated: the file ends after " + std::to_string(found) + " of " +
                             std::to_string(tracks) + " tracks");
            return result;
        }
        if (!in.be(4, id) || !in.be(4, length)) {
            fail(result, "truncated chunk header after track " + std::to_string(found));
            return result;
        }
        // With this check the body handed to parseTrack lies inside the data and the skip below
        // can't fail.
        if (in.left() < length) {
            fail(result, "truncated: a chunk claims " + std::to_string(length) + " bytes, " +
                             std::to_string(in.left()) + " remain");
            return result;
        }
        const uint8_t* body = in.here();
        in.skip(length);
        if (id != 0x4D54726B /* MTrk */) continue;  // chunks of other kinds are skipped
        if (!parseTrack(body, length, std::size_t(body - data), uint16_t(found), result))
            return result;
        ++found;
    }

    auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // The tracks were appended one after the other and have to be merged by tick. A stable sort
    // keeps lower tracks first on a shared tick and each track's own order within it, so a
    // note-off written before a note-on stays before it.
    std::stable_sort(result.song.events.begin(), result.song.events.end(), byTick);
    std::stable_sort(result.song.tempos.begin(), result.song.tempos.end(), byTick);
    std::stable_sort(result.song.signatures.begin(), result.song.signatures.end(), byTick);
    // Set only once everything has been read and sorted. After an earlier return the song may be
    // partly filled, so a caller has to look at ok first.
    result.ok = true;
    return result;
}

}  // namespace render
