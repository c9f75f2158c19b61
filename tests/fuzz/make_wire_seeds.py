#!/usr/bin/env python3
"""Writes the wire fuzzer's seed corpus: tests/fuzz/corpus/wire/seed-*.

Each seed is WireFuzzer.cpp's nine-byte prefix (block size - 1, song end, tail, piece size - 1)
before a stream of framed messages as a worker sends them: well-formed jobs, failures, the
plug-in's facts, and replies out of their turn. Numbers are little-endian, as on x86-64.
Run from anywhere: python3 tests/fuzz/make_wire_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

READY, FAILED, STARTED, CHUNK, DONE, INFO_DONE, CLOSED = 100, 101, 102, 103, 104, 105, 106
CHECK_STEP, CHECK_DONE = 107, 108
SETUP, PLUGIN, OUTPUT = 1, 2, 3


def prefix(block, song_end, tail, piece):
    return struct.pack("<H", block - 1) + struct.pack("<I", song_end)[:3] + \
        struct.pack("<I", tail)[:3] + bytes([piece - 1])


def text(t):
    t = t.encode() if isinstance(t, str) else t
    return struct.pack("<Q", len(t)) + t


def frame(kind, body=b""):
    return struct.pack("<IQ", kind, len(body)) + body


def ready(inputs=0, outputs=2, name="Synth", id_text="Abcd"):
    return frame(READY, struct.pack("<7i", 0x41626364, 1000, 0x131, inputs, outputs, 40, 128) +
                 b"\x01" + text(name) + text(id_text) + text("VST 2.4") + text("1000") +
                 struct.pack("<Q", 1) + text("/usr/lib/vst/Synth.so"))


def failed(kind, status, subject, message):
    return frame(FAILED, struct.pack("<ii", kind, status) + text(subject) + text(message))


def started(inputs=0, outputs=2):
    return frame(STARTED, struct.pack("<ii", inputs, outputs))


def chunk(seq, frames):
    return frame(CHUNK, struct.pack("<Qi", seq, frames))


def done(frames, song_frames, program=b"", params=((b"Cutoff", 0.5),), drawn=((b"Cutoff", 0.5),)):
    # The preset's files: a program's one file without a name, or none.
    files = [(b"", program)] if program else []
    body = struct.pack("<QQQ", frames, song_frames, len(files))
    for name, data in files:
        body += text(name) + text(data)
    body += struct.pack("<Q", len(params))
    for name, value in params:
        body += text(name) + struct.pack("<f", value)
    # The values drawn for sampled parameters, as doubles.
    body += struct.pack("<Q", len(drawn))
    for name, value in drawn:
        body += text(name) + struct.pack("<d", value)
    return frame(DONE, body)


def capacity(block):
    return block if block >= 32768 else 32768 // block * block


def job(block, song_end, total, inputs=0, outputs=2, program=b""):
    """A whole job's replies: kStarted, full slots, the last one cut, kDone."""
    out = started(inputs, outputs)
    seq, left = 0, total
    while left > 0:
        frames = min(left, capacity(block))
        out += chunk(seq, frames)
        seq, left = seq + 1, left - frames
    return out + done(total, song_end, program)


def seeds():
    s = {}
    s["job"] = prefix(512, 40000, 10000, 256) + job(512, 40000, 40000)
    s["job-tail-program-bytewise"] = prefix(100, 70000, 30000, 1) + \
        ready(2, 2) + job(100, 70000, 100000, 2, 2, b"CcnK" + bytes(56))
    s["empty-song"] = prefix(1, 0, 0, 13) + job(1, 0, 0)
    s["big-block"] = prefix(8192, 90000, 0, 200) + job(8192, 90000, 90000, 0, 6)
    s["failed-setup"] = prefix(512, 1000, 1000, 64) + ready() + \
        failed(SETUP, 2, "--program", "5 is out of range: the plug-in has 4 programs (0 to 3)")
    s["failed-mid-job"] = prefix(512, 90000, 0, 256) + started() + chunk(0, 32768) + \
        failed(PLUGIN, 1, "", "the plug-in crashed (signal 11)")
    s["out-of-turn"] = prefix(512, 40000, 10000, 256) + chunk(0, 100) + done(0, 0) + started() + \
        started() + chunk(1, 100) + chunk(0, 0) + chunk(0, 32769) + chunk(0, 32768) + \
        chunk(1, 17233) + done(32768, 40000) + chunk(1, 7232) + done(40001, 40000) + \
        done(40000, 40000) + chunk(2, 1) + failed(OUTPUT, 1, "", "stopped") + \
        frame(INFO_DONE) + frame(CLOSED)
    s["bad-bodies"] = prefix(512, 10, 0, 256) + frame(STARTED, b"\x00" * 7) + \
        frame(FAILED, struct.pack("<ii", 0, 1) + text("") + text("")) + \
        frame(FAILED, struct.pack("<ii", 4, 1) + text("") + text("")) + \
        frame(READY, b"\x00" * 29 + struct.pack("<Q", 1 << 63)) + started(4000, 97) + \
        started(0, 0) + started() + frame(CHUNK, struct.pack("<Qi", 0, 10) + b"\x00") + \
        frame(DONE, struct.pack("<QQQ", 0, 10, 1 << 62))
    # A check's replies: its steps, then its outcome (status, finding, seconds); one of each
    # with a line end or a status out of range, which the tool refuses.
    s["check"] = prefix(512, 10, 0, 256) + frame(CHECK_STEP, text("at 192000 Hz")) + \
        frame(CHECK_DONE, struct.pack("<i", 1) + text("NaN at frame 12, channel 1") +
              struct.pack("<d", 0.25)) + \
        frame(CHECK_STEP, text("two\nlines")) + \
        frame(CHECK_DONE, struct.pack("<i", 3) + text("") + struct.pack("<d", 0.0))
    s["oversized"] = prefix(512, 10, 0, 256) + started() + struct.pack("<IQ", CHUNK, 1 << 31)
    s["cut-in-a-head"] = prefix(512, 40000, 0, 5) + job(512, 40000, 40000)[:-30]
    return s


if __name__ == "__main__":
    folder = os.path.join(HERE, "corpus", "wire")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)
