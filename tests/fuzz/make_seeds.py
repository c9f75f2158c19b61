#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: tests/fuzz/corpus/plugin/seed-*, corpus/midi/seed-* and
corpus/lv2/seed-*.

The plug-in seeds are byte strings in PluginFuzzer.cpp's step format that decode into typical
host sessions; the MIDI seeds are MidiFuzzer.cpp's three-byte prefix (rate, block size) before a
Standard MIDI File. Regression inputs (regression-*) are kept by hand and never rewritten here.
Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# ---- plug-in sessions ------------------------------------------------------------------------

CREATE, CLOSE, DISPATCH, EVENTS, PROCESS, SET_PARAM, GET_PARAM = 0, 1, 2, 5, 7, 9, 10
SET_RATE, SET_BLOCK, DEPRECATED, PREPARE = 11, 12, 13, 14

# Indexes into the fuzzer's sample-rate table.
RATE_NAN, RATE_ZERO, RATE_MINUS_ONE, RATE_INF, RATE_1E30 = 2, 0, 1, 4, 6
RATE_8000, RATE_44100, RATE_48000, RATE_384000, RATE_1E6 = 9, 11, 12, 15, 16

# Indexes into the fuzzer's float edge table.
F_NAN, F_NAN_PAYLOAD, F_INF, F_MINUS_INF, F_HUGE, F_SUBNORMAL, F_ONE, F_ZERO = 5, 6, 9, 10, 11, 16, 2, 0


class Session:
    def __init__(self):
        self.b = bytearray()

    def step(self, call, slot=0):
        self.b.append(call | (slot << 4))

    def u16(self, v):
        self.b += struct.pack("<H", v & 0xFFFF)

    def u32(self, v):
        self.b += struct.pack("<I", v & 0xFFFFFFFF)

    def create(self, slot=0, refuse=False):
        self.step(CREATE, slot)
        self.b.append(0 if refuse else 1)

    def close(self, slot=0):
        self.step(CLOSE, slot)

    def prepare(self, slot=0, rate=0, block_shift=4):  # 44100 Hz, 512 frames
        self.step(PREPARE, slot)
        self.b += bytes([rate, block_shift])

    def rate(self, table_index, slot=0):
        self.step(SET_RATE, slot)
        self.b += bytes([0, table_index])

    def block(self, size, slot=0):
        self.step(SET_BLOCK, slot)
        self.b.append(5)
        self.u16(size)

    def param(self, index, value=None, edge=None, slot=0):
        self.step(SET_PARAM, slot)
        self.b.append(index + 3)
        if edge is None:
            self.b.append(0)
            self.u16(round(value * 65535))
        else:
            self.b += bytes([200, 0, edge])

    def get_param(self, index, slot=0):
        self.step(GET_PARAM, slot)
        self.b.append(index + 3)

    def process(self, frames, slot=0, shape=4):
        self.step(PROCESS, slot)
        self.u16(frames)
        self.b.append(shape)

    def midi(self, status, data1, data2, delta=0):
        """One MIDI event for events(): status 0x90, 0x80 or 0xB0 on channel 1."""
        pick = {0x90: 48, 0xB0: 32, 0x80: 1}[status]
        return bytes([3, 1, 0]) + struct.pack("<H", delta) + bytes([1, pick, data1, data2, 1, 1])

    def events(self, items, slot=0):
        self.step(EVENTS, slot)
        self.b.append(len(items))
        for item in items:
            self.b += item

    def dispatch(self, opcode, index=0, value=0, pointer=True, tail=b"", slot=0):
        self.step(DISPATCH, slot)
        self.b.append(opcode + 5)
        if -3 <= index <= 20:
            self.b += bytes([0, index + 3])
        else:
            self.b.append(3)
            self.u32(index)
        if -3 <= value <= 252:
            self.b += bytes([0, value + 3])
        else:
            self.b.append(3)
            self.b += struct.pack("<q", value)
        self.b += bytes([0, F_ZERO])
        self.b.append(1 if pointer else 0)
        self.b += tail


def patch(s, slot=0):
    for index, value in enumerate([0.7, 1.0, 0.35, 0.5, 0.8, 0.01, 0.2, 0.6, 0.1, 0.5, 0.2]):
        s.param(index, value, slot=slot)


def plugin_seeds():
    seeds = {}

    s = Session()
    s.create()
    s.prepare()
    patch(s)
    s.events([s.midi(0x90, 60, 100), s.midi(0x90, 64, 90, 100), s.midi(0x90, 67, 80, 300)])
    for _ in range(4):
        s.process(512)
    s.events([s.midi(0x80, 60, 0), s.midi(0x90, 64, 0)])
    s.process(512)
    s.events([s.midi(0xB0, 123, 0)])
    s.process(1024)
    s.close()
    seeds["session-basic"] = s.b

    s = Session()
    s.create()
    s.prepare()
    for opcode in range(-5, 96):
        if opcode in (1,):
            continue
        tail = b""
        if opcode in (4, 27, 51):
            tail = bytes([5]) + b"Pad 1" if opcode != 51 else bytes([0, 0])
        elif opcode == 25:
            tail = bytes([1]) + s.midi(0x90, 60, 100)
        elif opcode in (62, 63, 64):
            tail = bytes([0, 3 + 5])
        elif opcode == 66:
            tail = bytes([0, 3, 0, 63])
        elif opcode in (42, 69):
            tail = (bytes(10) + bytes([3])) if opcode == 42 else bytes([3])
        elif opcode == 24:
            tail = bytes([4, 0]) + b"abcd"
        elif opcode in (10, 11):
            tail = bytes([0, RATE_44100]) if opcode == 10 else bytes([5]) + struct.pack("<H", 512)
        s.dispatch(opcode, index=1, value=1, tail=tail)
    s.process(512)
    s.close()
    seeds["dispatch-every-opcode"] = s.b

    s = Session()
    for slot in range(3):
        s.create(slot)
        s.prepare(slot, rate=slot % 4, block_shift=slot + 2)
        patch(s, slot)
    for slot in range(3):
        s.events([s.midi(0x90, 48 + 7 * slot, 100)], slot)
    for _ in range(3):
        for slot in range(3):
            s.process(128 << slot, slot)
    s.close(1)
    s.create(1)
    s.process(256, 1)
    seeds["three-instances"] = s.b

    s = Session()
    s.create()
    s.prepare()
    patch(s)
    s.events([s.midi(0x90, 69, 127)])
    for rate in (RATE_NAN, RATE_ZERO, RATE_INF, RATE_1E30, RATE_8000, RATE_MINUS_ONE):
        s.rate(rate)
        s.process(300)
    s.block(0)
    s.process(2000)
    s.block(8192)
    s.process(16384)
    seeds["edge-rates-and-blocks"] = s.b

    s = Session()
    s.create()
    s.prepare()
    s.events([s.midi(0x90, 60, 100)])
    for index, edge in enumerate([F_NAN, F_NAN_PAYLOAD, F_INF, F_MINUS_INF, F_HUGE, F_SUBNORMAL,
                                  F_NAN, F_INF, F_SUBNORMAL, F_HUGE, F_MINUS_INF]):
        s.param(index, edge=edge)
        s.dispatch(7, index=index)  # effGetParamDisplay
        s.get_param(index)
    s.param(-1, 0.5)
    s.param(11, 0.5)
    s.process(512)
    seeds["edge-parameters"] = s.b

    s = Session()
    s.create()
    s.prepare()
    items = [bytes([0]),  # a null entry
             bytes([1]) + bytes([0, 0, 0]) + bytes([4]) + b"\xf0\x7e\x7f\xf7",  # sysex
             bytes([2]) + struct.pack("<IIBHI", 1, 24, 0, 0, 0) + bytes([0x90, 60, 100]) + bytes(13),
             s.midi(0x90, 72, 64, 511)]
    s.events(items)
    s.process(512)
    s.step(EVENTS)
    s.b += bytes([0, 1])  # numEvents -1
    s.process(512)
    seeds["event-kinds"] = s.b

    s = Session()
    s.create(refuse=True)
    s.create()
    s.prepare()
    s.events([s.midi(0x90, 40 + k, 100, k * 10) for k in range(20)])
    s.process(512)
    s.events([s.midi(0xB0, 123, 0)])
    s.process(512)
    s.step(DEPRECATED)
    s.b.append(64)
    seeds["refusal-and-voice-exhaustion"] = s.b

    s = Session()
    s.create()
    s.prepare()
    for program in (0, 5, 127):
        s.dispatch(2, value=program)  # effSetProgram
        s.dispatch(4, tail=bytes([8]) + b"Lead  42")  # effSetProgramName
        s.dispatch(5)  # effGetProgramName
        s.dispatch(29, index=program)  # effGetProgramNameIndexed
    for channel in (0, 9, 15):
        s.dispatch(62, index=channel, tail=bytes([0, 3 + 10]))  # effGetMidiProgramName
        s.dispatch(63, index=channel)
        s.dispatch(64, index=channel, tail=bytes([0, 3 + 2]))
    seeds["programs-and-midi-names"] = s.b

    s = Session()
    s.create()
    s.rate(RATE_384000)
    s.block(1024)
    patch(s)
    s.events([s.midi(0x90, 0, 100), s.midi(0x90, 127, 100)])
    s.process(2048)
    s.rate(RATE_1E6)
    s.process(1024)
    seeds["high-rates"] = s.b
    return seeds


# ---- MIDI files ------------------------------------------------------------------------------

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body


def header(fmt, tracks, division):
    return chunk(b"MThd", struct.pack(">HHH", fmt, tracks, division))


def track(events, end=True):
    body = b"".join(vlq(delta) + data for delta, data in events)
    if end:
        body += b"\x00\xff\x2f\x00"
    return chunk(b"MTrk", body)


def tempo(micros):
    return b"\xff\x51\x03" + struct.pack(">I", micros)[1:]


def prefix(rate_index, block):
    return bytes([rate_index]) + struct.pack("<H", block - 1)


def midi_seeds():
    melody = [(0, b"\x90\x3c\x64"), (96, b"\x80\x3c\x00"), (0, b"\x90\x40\x64"),
              (96, b"\x80\x40\x00"), (0, b"\xc0\x05"), (0, b"\xb0\x07\x64"),
              (48, b"\xe0\x00\x40"), (48, b"\xd0\x20")]
    seeds = {}
    seeds["format0"] = prefix(1, 512) + header(0, 1, 96) + track(melody)
    seeds["format1-tempo-changes"] = prefix(2, 256) + header(1, 3, 480) + \
        track([(0, tempo(500000)), (0, b"\xff\x58\x04\x03\x02\x18\x08"), (960, tempo(250000)),
               (960, tempo(1000000)), (0, b"\xff\x58\x04\x06\x03\x18\x08")]) + \
        track(melody) + track([(10, b"\x99\x24\x7f"), (10, b"\x89\x24\x00")])
    seeds["smpte-25"] = prefix(0, 64) + header(0, 1, 0xE728) + track(melody)  # -25 fps, 40 ticks
    seeds["smpte-2997"] = prefix(4, 4096) + header(0, 1, 0xE350) + track(melody)  # -29, 80 ticks
    seeds["running-status"] = prefix(3, 1) + header(0, 1, 24) + \
        track([(0, b"\x90\x3c\x64"), (12, b"\x3c\x00"), (0, b"\x3e\x64"), (12, b"\x3e\x00"),
               (0, b"\xf0\x03\x7e\x7f\xf7"), (0, b"\x90\x40\x64"), (12, b"\xff\x01\x02hi"),
               (0, b"\x80\x40\x00")])
    seeds["truncated"] = (prefix(1, 512) + header(0, 1, 96) + track(melody))[:-7]
    seeds["format2"] = prefix(1, 512) + header(2, 1, 96) + track(melody)
    seeds["no-end-of-track"] = prefix(1, 100) + header(1, 2, 96) + track(melody, end=False) + \
        chunk(b"XFIH", b"junk") + track([(5, b"\x90\x30\x40")], end=False)
    seeds["long-deltas"] = prefix(4, 1) + header(0, 1, 1) + \
        track([(0x0FFFFFFF, b"\x90\x3c\x64"), (0x0FFFFFFF, tempo(0xFFFFFF)),
               (0x0FFFFFFF, b"\x80\x3c\x00")])
    with open(os.path.join(ROOT, "examples", "demo.mid"), "rb") as f:
        seeds["demo"] = prefix(1, 512) + f.read()
    return seeds


# ---- LV2 sessions (Lv2Fuzzer.cpp) ------------------------------------------------------------

LV2_RUN, LV2_CONTROL, LV2_CONNECT, LV2_ACTIVATE, LV2_RESTART, LV2_NEW = 0, 1, 2, 3, 4, 5
MIDI, FLOAT, UNKNOWN = 0, 1, 2


def lv2_run(frames, events=(), unit=0, lie=0, extra=b""):
    out = bytearray([LV2_RUN]) + struct.pack("<H", frames) + bytes([unit, len(events)])
    for time, kind, body in events:
        out += struct.pack("<i", time) + bytes([kind, len(body)]) + bytes(body)
    return out + bytes([lie]) + extra


def lv2_control(port, value):
    return bytes([LV2_CONTROL, port]) + struct.pack("<f", value)


def lv2_seeds():
    seeds = {}
    chord = [(10, MIDI, b"\x90\x3c\x64"), (20, MIDI, b"\x90\x40\x50"), (30, MIDI, b"\x90\x43\x40")]
    offs = [(5, MIDI, b"\x80\x3c\x00"), (6, MIDI, b"\x80\x40\x00"), (7, MIDI, b"\x80\x43\x00")]
    session = lv2_control(3, 0.7) + lv2_run(512, chord) + lv2_run(512) * 4 + lv2_run(512, offs) + \
        lv2_run(512) * 4
    seeds["chord"] = bytes([0, 1]) + session
    seeds["no-options"] = bytes([1, 0]) + session
    seeds["broken-events"] = bytes([0, 1]) + lv2_run(256, [
        (1000, MIDI, b"\x90\x3c\x64"), (-5, MIDI, b"\x90\x40\x64"), (1, FLOAT, b"\x00\x00\x00\x3f"),
        (2, UNKNOWN, b""), (3, MIDI, b"\x90"), (4, MIDI, b"\xf0\x7e\x7f\xf7")]) + \
        lv2_run(256, chord, lie=2, extra=struct.pack("<I", 1 << 30)) + \
        lv2_run(256, chord, lie=1 + 4 * 13) + lv2_run(256, chord, lie=3) + \
        lv2_run(256, chord, unit=1) + lv2_run(4096)
    seeds["ports"] = bytes([3, 2]) + lv2_run(64, chord) + bytes([LV2_CONNECT, 1, 1]) + \
        lv2_run(64) + bytes([LV2_CONNECT, 2, 1]) + lv2_run(64) + bytes([LV2_CONNECT, 9, 1]) + \
        bytes([LV2_CONNECT, 200, 0]) + lv2_run(64) + bytes([LV2_CONNECT, 1, 0]) + lv2_run(0) + \
        bytes([LV2_ACTIVATE]) + lv2_run(64, chord) + bytes([LV2_RESTART, LV2_NEW]) + lv2_run(64)
    seeds["bad-values"] = bytes([0, 1]) + lv2_run(128, chord) + \
        lv2_control(12, float("nan")) + lv2_run(128) + lv2_control(7, float("inf")) + \
        lv2_run(128) + lv2_control(13, -1e30) + lv2_run(128)
    return seeds


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, "seed-" + name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    write("plugin", plugin_seeds())
    write("midi", midi_seeds())
    write("lv2", lv2_seeds())
