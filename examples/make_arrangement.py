#!/usr/bin/env python3
"""Writes arrangement.mid beside this script: twenty bars in D minor at 120 beats per minute
(40 s), a General MIDI band for racks to split. Format 1: a tempo track, then "Drums"
(channel 10), "Bass" (2, Electric Bass (finger)), "Keys" (3, Electric Piano 1), "Pad" (4, Pad 2
(warm)) and "Lead" (5, Lead 1 (square)). Parts rest in places, so their stems fall silent there
(bars counted from 1): the drums in bars 1-3 and 13-15, the bass in 1-4 and 13-16, the keys in
1-2, the pad in 5-8, the lead in 1-8.
Run: python3 make_arrangement.py [OUTPUT.mid]"""
import os
import struct
import sys

PPQ = 480
TEMPO = 500000  # microseconds per quarter: 120 bpm
BAR = 4  # quarters per bar (4/4)
BARS = 20

# Sections by bar, from 0: intro 0-3, groove 4-11, breakdown 12-15, finale 16-19.
MARKERS = [(0, "Intro"), (4, "Groove"), (12, "Breakdown"), (16, "Finale")]

# (bass root, keys voicing, pad voicing) per chord; one chord a bar.
CHORDS = {
    "Dm": (38, (62, 65, 69), (50, 53, 57)),
    "Bb": (34, (62, 65, 70), (46, 50, 53)),
    "F": (41, (60, 65, 69), (48, 53, 57)),
    "C": (36, (60, 64, 67), (48, 52, 55)),
}
PROGRESSION = ["Dm", "Bb", "F", "C"] * 4 + ["Dm", "Bb", "C", "Dm"]

KICK, SNARE, CLOSED_HAT, CRASH = 36, 38, 42, 49


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def meta(kind, data):
    return bytes([0xFF, kind]) + vlq(len(data)) + data


def track(events, end):
    """events: (tick, bytes) pairs in any order; at one tick note offs come first, the rest
    keeps the order given (names and program changes before the notes they set up). Every
    track ends at `end`, the end of the last bar."""
    data, now = b"", 0
    for tick, message in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        data += vlq(tick - now) + message
        now = tick
    data += vlq(end - now) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def notes(channel, played):
    """played: (start in quarters, length in quarters, note, velocity)."""
    events = []
    for start, length, note, velocity in played:
        on, off = round(start * PPQ), round((start + length) * PPQ) - 10
        events.append((on, bytes([0x90 | channel, note, velocity])))
        events.append((off, bytes([0x80 | channel, note, 0])))
    return events


def part(name, channel, program, played):
    """A named track on one channel; `program` is the General MIDI number, 1 to 128."""
    head = [(0, meta(0x03, name.encode("ascii")))]
    if program is not None:
        head.append((0, bytes([0xC0 | channel, program - 1])))
    return head + notes(channel, played)


def groove_bar(bar, crash):
    """Kick, snare on 2 and 4, closed hats in eighths; every second bar a kick before 3."""
    t = bar * BAR
    hits = [(t + e / 2, 0.25, CLOSED_HAT, 84 if e % 2 == 0 else 58) for e in range(8)]
    hits += [(t, 0.25, KICK, 110), (t + 2, 0.25, KICK, 100)]
    if bar % 2 == 1:
        hits.append((t + 1.5, 0.25, KICK, 80))
    hits += [(t + 1, 0.25, SNARE, 104), (t + 3, 0.25, SNARE, 108)]
    if crash:
        hits.append((t, 2, CRASH, 100))
    return hits


def drums():
    hits = [(3 * BAR + e / 2, 0.25, CLOSED_HAT, 40 + 8 * e) for e in range(8)]  # count-in
    for bar in list(range(4, 12)) + [16, 17, 18]:
        hits += groove_bar(bar, crash=bar in (4, 8, 16))
    hits += [(15 * BAR + 2 + s / 4, 0.25, SNARE, 50 + 8 * s) for s in range(8)]  # fill
    hits += [(19 * BAR, 0.25, KICK, 112), (19 * BAR, 3, CRASH, 110)]
    return hits


def bass():
    played = []
    for bar in list(range(4, 12)) + [16, 17, 18]:
        root, t = CHORDS[PROGRESSION[bar]][0], bar * BAR
        played += [(t, 1, root, 100), (t + 1.5, 0.5, root, 80), (t + 2, 1, root + 7, 92),
                   (t + 3, 0.5, root + 12, 84), (t + 3.5, 0.5, root + 10, 76)]
    played.append((19 * BAR, 3, CHORDS["Dm"][0], 100))
    return played


def keys():
    played = []
    for bar in range(2, 19):
        voicing, t = CHORDS[PROGRESSION[bar]][1], bar * BAR
        if 12 <= bar < 16:  # breakdown: two held chords a bar
            hits = [(0, 2, 66), (2, 2, 58)]
        else:
            hits = [(0, 1.5, 80), (1.5, 1, 68), (2.5, 0.5, 62), (3, 1, 72)]
        played += [(t + s, length, n, v) for s, length, v in hits for n in voicing]
    played += [(19 * BAR, 4, n, 84) for n in CHORDS["Dm"][1]]
    return played


def pad():
    bars = list(range(0, 4)) + list(range(8, 20))
    return [(bar * BAR, 4, n, 64) for bar in bars for n in CHORDS[PROGRESSION[bar]][2]]


# Four-bar phrases over Dm Bb F C: (quarter within the phrase, length, note).
PHRASE_A = [
    (0, 1, 69), (1, 0.5, 72), (1.5, 0.5, 74), (2, 1.5, 77), (3.5, 0.5, 76),
    (4, 1, 74), (5, 1, 70), (6, 2, 74),
    (8, 1, 72), (9, 0.5, 69), (9.5, 0.5, 72), (10, 1.5, 77), (11.5, 0.5, 76),
    (12, 1, 76), (13, 1, 72), (14, 2, 67),
]
PHRASE_B = [
    (0, 1.5, 74), (1.5, 0.5, 77), (2, 1, 81), (3, 1, 79),
    (4, 1.5, 77), (5.5, 0.5, 74), (6, 2, 70),
    (8, 1, 72), (9, 1, 74), (10, 1, 77), (11, 1, 76),
    (12, 2, 76), (14, 2, 72),
]
# Over Dm Bb C Dm: phrase A's first half, then up to the end on D.
PHRASE_END = PHRASE_A[:8] + [(8, 1, 72), (9, 1, 76), (10, 2, 79), (12, 3.5, 74)]


def lead():
    played = []
    phrases = ((8, PHRASE_A, 96), (12, PHRASE_B, 88), (16, PHRASE_END, 100))
    for first_bar, phrase, velocity in phrases:
        played += [(first_bar * BAR + s, length, n, velocity) for s, length, n in phrase]
    return played


def song():
    end = BARS * BAR * PPQ
    tempo = [
        (0, meta(0x03, b"Arrangement")),
        (0, meta(0x51, TEMPO.to_bytes(3, "big"))),
        (0, meta(0x58, bytes([4, 2, 24, 8]))),  # 4/4
        (0, meta(0x59, bytes([0xFF, 1]))),  # D minor: one flat
    ] + [(bar * BAR * PPQ, meta(0x06, text.encode("ascii"))) for bar, text in MARKERS]
    tracks = [
        track(tempo, end),
        track(part("Drums", 9, None, drums()), end),
        track(part("Bass", 1, 34, bass()), end),  # Electric Bass (finger)
        track(part("Keys", 2, 5, keys()), end),  # Electric Piano 1
        track(part("Pad", 3, 90, pad()), end),  # Pad 2 (warm)
        track(part("Lead", 4, 81, lead()), end),  # Lead 1 (square)
    ]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ)
    return header + b"".join(tracks)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "arrangement.mid")
    with open(out, "wb") as f:
        f.write(song())
