#!/usr/bin/env python3
"""Writes demo.mid: a short electric-piano phrase (format 1, two tracks) with
chords, a melody, the sustain pedal and a wide velocity range."""
import struct

PPQ = 480


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def track(events):
    events = sorted(events, key=lambda e: (e[0], e[1]))
    data, now = b"", 0
    for tick, _, msg in events:
        data += vlq(tick - now) + msg
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def note(events, start, length, key, vel, ch=0):
    events.append((start, 1, bytes([0x90 | ch, key, vel])))
    events.append((start + length, 0, bytes([0x80 | ch, key, 64])))


def pedal(events, tick, down):
    events.append((tick, 0 if not down else 2, bytes([0xB0, 64, 127 if down else 0])))


tempo = [(0, 0, b"\xff\x51\x03" + (600000).to_bytes(3, "big")),   # 100 BPM
         (0, 0, b"\xff\x58\x04\x04\x02\x18\x08")]
bar = 4 * PPQ
chords = [(48, [55, 60, 64, 67]), (45, [52, 57, 60, 64]), (41, [53, 57, 60, 65]), (43, [55, 59, 62, 67])]
ev = []
for i, (bass, chord) in enumerate(chords):
    t = i * bar
    pedal(ev, t, True)
    note(ev, t, bar - 60, bass, 70)
    for k, key in enumerate(chord):
        note(ev, t + k * 20, PPQ * 2, key, 45 + 15 * k)          # rolled chord, rising velocity
    pedal(ev, t + bar - 40, False)
melody = [(72, 100), (74, 60), (76, 110), (79, 40), (77, 90), (76, 70), (74, 120), (72, 30)]
for j, (key, vel) in enumerate(melody):
    note(ev, j * PPQ * 2 + PPQ, PPQ - 40, key, vel)
note(ev, 4 * bar, bar, 48, 90)                                      # final chord, no pedal
for key, vel in [(60, 80), (64, 85), (67, 90), (72, 100)]:
    note(ev, 4 * bar, bar, key, vel)

header = b"MThd" + struct.pack(">IHHH", 6, 1, 2, PPQ)
with open("demo.mid", "wb") as f:
    f.write(header + track(tempo) + track(ev))
