// Writing a block's MIDI and transport as an atom sequence with the atom forge.
#include "Lv2Sequence.h"

#include <cstring>

namespace render {

namespace {

// 16 bytes: the atom's size and type, then the body's unit and padding.
constexpr uint32_t kSequenceHeader = sizeof(LV2_Atom_Sequence);
// A time:Position at frame 0: the event's header, the object's, eight properties of at most
// eight bytes of value each; with room to spare.
constexpr uint32_t kPositionBytes = 256;

// An event is a 16-byte header and its data padded to a multiple of eight, so a three-byte message
// takes 16 + 8 = 24 bytes.
uint32_t midiBytes(uint8_t size) {
    return uint32_t(sizeof(LV2_Atom_Event)) + ((uint32_t(size) + 7u) & ~7u);
}

}  // namespace

void Lv2AtomBuffer::allocate(uint32_t bytes) {
    // Widening before the addition keeps a size near the 32-bit limit from wrapping. Asking for 20
    // bytes gives three words, 24 bytes, all zero. Pointers taken from data() earlier may no
    // longer hold.
    words.assign((std::size_t(bytes) + 7) / 8, 0);
}

void Lv2AtomBuffer::clearInput(LV2_URID sequenceType) {
    // The header written below fills two words; a smaller buffer is left alone.
    if (words.size() < 2) return;
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(words.data());
    sequence->atom.type = sequenceType;
    // An atom's size leaves out its own header, so an empty sequence has 8, the body's unit and
    // padding, and not 0.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
}

// Needed again before each run, since the plug-in replaces this size with that of what it wrote. A
// buffer of 65536 bytes offers 65528.
void Lv2AtomBuffer::prepareOutput(LV2_URID chunkType) {
    if (words.empty()) return;
    LV2_Atom* a = atom();
    a->type = chunkType;
    a->size = capacity() - uint32_t(sizeof(LV2_Atom));
}

Lv2SequenceWriter::Lv2SequenceWriter(LV2_URID_Map* map) {
    // The forge looks up the URIDs of the atom types it writes once, here, so that write() need
    // not map them.
    lv2_atom_forge_init(&forge, map);
}

// An upper bound: an event of no bytes counts 16 here though write() skips it. Sizes are cut to
// three as write() does. Two full messages with a position take 16 + 256 + 48 = 320. The sum is 64
// bits wide, and its cap leaves room for rounding up in 32.
uint32_t Lv2SequenceWriter::bytesFor(const std::vector<BlockEvent>& events, bool position) {
    uint64_t bytes = kSequenceHeader + (position ? kPositionBytes : 0);
    for (const BlockEvent& e : events) bytes += midiBytes(e.size > 3 ? 3 : e.size);
    return bytes < UINT32_MAX / 2 ? uint32_t(bytes) : UINT32_MAX / 2;
}

bool Lv2SequenceWriter::positionDue(const BlockTime& time, Lv2TransportSeen& seen) {
    const Timeline::Position& p = time.position;
    // Starting or stopping counts as a change too. The tempo is compared exactly, so the smallest
    // step is sent.
    const bool due = time.first || !seen.sent || time.playing != seen.playing ||
                     p.tempo != seen.tempo || p.numerator != seen.numerator ||
                     p.denominator != seen.denominator;
    // Stored whether or not a position is due, so the next block is compared with this one and not
    // with the last one sent.
    seen.sent = true;
    seen.playing = time.playing;
    seen.tempo = p.tempo;
    seen.numerator = p.numerator;
    seen.denominator = p.denominator;
    return due;
}

bool Lv2SequenceWriter::write(Lv2AtomBuffer& buffer, const Lv2Urids& u,
                              const std::vector<BlockEvent>* events, int32_t frames,
                              const BlockTime* time) {
    // This also resets the forge, so nothing of the previous block remains in its write position
    // or open frames.
    lv2_atom_forge_set_buffer(&forge, static_cast<uint8_t*>(buffer.data()), buffer.capacity());
    LV2_Atom_Forge_Frame sequence;
    if (!lv2_atom_forge_sequence_head(&forge, &sequence, 0)) return false;
    bool fits = true;
    if (time != nullptr) {
        const Timeline::Position& p = time->position;
        // Positions come in quarters, while the plug-in counts in the signature's own beats:
        // quarters times denominator over 4. In 6/8, at quarter 4.5 of a bar begun at 3, the beat
        // within the bar is 1.5 * 8 / 4 = 3 and the beat overall 9.
        const double beatUnit = double(p.denominator);
        LV2_Atom_Forge_Frame object;
        fits = lv2_atom_forge_frame_time(&forge, 0) &&
               lv2_atom_forge_object(&forge, &object, 0, u.timePosition);
        if (fits) {
            // Each key must be followed at once by its value. The chain stops at the first write
            // that finds no room.
            fits = lv2_atom_forge_key(&forge, u.timeFrame) &&
                   lv2_atom_forge_long(&forge, int64_t(time->frame)) &&
                   lv2_atom_forge_key(&forge, u.timeSpeed) &&
                   lv2_atom_forge_float(&forge, time->playing ? 1.0f : 0.0f) &&
                   lv2_atom_forge_key(&forge, u.timeBar) &&
                   lv2_atom_forge_long(&forge, int64_t(p.bar)) &&
                   lv2_atom_forge_key(&forge, u.timeBarBeat) &&
                   lv2_atom_forge_float(
                       &forge, float((p.quarters - p.barStartQuarters) * beatUnit / 4.0)) &&
                   lv2_atom_forge_key(&forge, u.timeBeat) &&
                   lv2_atom_forge_double(&forge, p.quarters * beatUnit / 4.0) &&
                   lv2_atom_forge_key(&forge, u.timeBeatUnit) &&
                   lv2_atom_forge_int(&forge, int32_t(p.denominator)) &&
                   lv2_atom_forge_key(&forge, u.timeBeatsPerBar) &&
                   lv2_atom_forge_float(&forge, float(p.numerator)) &&
                   lv2_atom_forge_key(&forge, u.timeBeatsPerMinute) &&
                   lv2_atom_forge_float(&forge, float(p.tempo));
            // Closes the object, so the MIDI events after it are counted in the sequence's size
            // and no longer in the object's.
            lv2_atom_forge_pop(&forge, &object);
        }
    }
    if (events != nullptr) {
        // The caller's offsets are trusted no further than this: inside the block, in order.
        int64_t last = 0;
        // The last frame of the block, 63 for 64 frames; an empty block leaves only 0.
        const int64_t end = frames > 0 ? int64_t(frames) - 1 : 0;
        for (const BlockEvent& e : *events) {
            if (!fits) break;
            const uint32_t size = e.size > 3 ? 3 : e.size;
            if (size == 0) continue;
            // With 64 frames, the offsets 10, 5 and 200 become 10, 10 and 63. Times in a sequence
            // must not go backwards, so a late event is moved up to its predecessor rather than
            // sorted.
            int64_t at = e.offset < 0 ? 0 : e.offset > end ? end : e.offset;
            if (at < last) at = last;
            last = at;
            // The atom header announces only `size` bytes; the forge adds the padding to eight
            // after the data.
            fits = lv2_atom_forge_frame_time(&forge, at) &&
                   lv2_atom_forge_atom(&forge, size, u.midiEvent) &&
                   lv2_atom_forge_write(&forge, e.bytes, size);
        }
    }
    lv2_atom_forge_pop(&forge, &sequence);
    return fits;
}

}  // namespace render
