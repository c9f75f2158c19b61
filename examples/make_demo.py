#!/usr/bin/env python3
"""Writes demo.mid: eight bars in A minor at 96 beats per minute, a melody over a
chord progression (Am F C G), format 1 with a tempo track. Run: python3 make_demo.py"""
import struct

PPQ = 480
TEMPO = 625000  # microseconds per quarter: 96 bpm


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes) pairs in any order; written with running time deltas."""
    data, now = b"", 0
    for tick, message in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        data += vlq(tick - now) + message
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def notes(channel, played):
    """played: (start in quarters, length in quarters, note, velocity)."""
    events = []
    for start, length, note, velocity in played:
        on, off = int(start * PPQ), int((start + length) * PPQ) - 10
        events.append((on, bytes([0x90 | channel, note, velocity])))
        events.append((off, bytes([0x80 | channel, note, 0])))
    return events


chords = [(57, 60, 64), (53, 57, 60), (48, 52, 55), (55, 59, 62)]  # Am F C G
pad = []
for bar in range(8):
    for n in chords[bar % 4]:
        pad.append((bar * 4, 4, n, 70))
bass = [(bar * 4 + beat, 1, chords[bar % 4][0] - 12, 90) for bar in range(8) for beat in (0, 2, 3)]
melody_line = [
    (0, 1, 76), (1, 0.5, 74), (1.5, 0.5, 72), (2, 2, 71),
    (4, 1.5, 72), (5.5, 0.5, 69), (6, 2, 69),
    (8, 1, 67), (9, 1, 72), (10, 1, 76), (11, 1, 79),
    (12, 3, 74), (15, 1, 71),
]
melody = [(s, l, n, 100) for s, l, n in melody_line]
melody += [(s + 16, l, n, 96) for s, l, n in melody_line[:-1]] + [(31, 1, 69, 100)]

tempo = [(0, b"\xff\x51\x03" + TEMPO.to_bytes(3, "big")), (0, b"\xff\x58\x04\x04\x02\x18\x08")]
tracks = [track(tempo), track(notes(0, pad)), track(notes(1, bass)), track(notes(2, melody))]
header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ)
with open("demo.mid", "wb") as f:
    f.write(header + b"".join(tracks))
