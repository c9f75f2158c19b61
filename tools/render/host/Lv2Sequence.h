// Atom buffers of an LV2 instance, and the block's input sequence: MIDI and the transport.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>

#include <cstdint>
#include <vector>

#include "Instrument.h"
#include "Lv2Features.h"
#include "Schedule.h"

namespace render {

// Room for one atom, 8-byte aligned as atoms must be.
class Lv2AtomBuffer {
  public:
    void allocate(uint32_t bytes);  // rounded up to a multiple of 8
    void* data() { return words.data(); }
    LV2_Atom* atom() { return reinterpret_cast<LV2_Atom*>(words.data()); }
    uint32_t capacity() const { return uint32_t(words.size() * sizeof(uint64_t)); }
    // An input: an empty sequence. An output: as much room as there is, as the host must say.
    void clearInput(LV2_URID sequenceType);
    void prepareOutput(LV2_URID chunkType);

  private:
    std::vector<uint64_t> words;
};

// The transport as the previous block had it, to tell when it changes.
struct Lv2TransportSeen {
    bool sent = false, playing = false;
    double tempo = 0.0;
    int numerator = 0, denominator = 0;
};

class Lv2SequenceWriter {
  public:
    explicit Lv2SequenceWriter(LV2_URID_Map* map);

    // The bytes a sequence with these events (and a time:Position object, when asked) takes.
    static uint32_t bytesFor(const std::vector<BlockEvent>& events, bool position);
    // Whether this block carries a time:Position: at the start, and when tempo or signature
    // change. Notes the block's transport in `seen`.
    static bool positionDue(const BlockTime& time, Lv2TransportSeen& seen);

    // Writes the sequence into the buffer, which must hold bytesFor() bytes: a time:Position at
    // frame 0 when `time` is given, then the MIDI (when `events` is given) at their offsets,
    // kept inside the block and in order.
    bool write(Lv2AtomBuffer& buffer, const Lv2Urids& urids, const std::vector<BlockEvent>* events,
               int32_t frames, const BlockTime* time);

  private:
    LV2_Atom_Forge forge;
};

}  // namespace render
