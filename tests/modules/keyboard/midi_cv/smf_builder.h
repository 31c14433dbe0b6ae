/*
 * Composes byte vectors from the inside out: events with their deltas are joined into a track, and
 * tracks and a header into a file. Multi-byte numbers are written high byte first, as the format
 * requires. Values are not validated, so a test can also build odd input.
 */
#pragma once
// Builds Standard MIDI File bytes for tests.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace keyboard_test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

inline Bytes Vlq(uint32_t v) {
    // The last byte has its top bit clear and the ones put in front have it set: 480 becomes 0x83
    // 0x60.
    Bytes out{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

inline Bytes Chunk(const char* id, const Bytes& body, int64_t length = -1) {
    // A length of 0 or more replaces the real body size, so the declared and actual sizes can
    // differ.
    const uint32_t n = length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length);
    Bytes out{static_cast<uint8_t>(id[0]),  static_cast<uint8_t>(id[1]),   static_cast<uint8_t>(id[2]),
              static_cast<uint8_t>(id[3]),  static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    Append(out, body);
    return out;
}

inline Bytes Header(int format, int tracks, int division) {
    return Chunk("MThd",
                 {0, static_cast<uint8_t>(format), static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
                  static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
}

// Track body pieces: a delta then raw event bytes.
inline Bytes Ev(uint32_t delta, std::initializer_list<uint8_t> bytes) {
    Bytes out = Vlq(delta);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
inline Bytes Tempo(uint32_t delta, uint32_t us) {
    // Microseconds per quarter note in three bytes: 500000 is 07 A1 20.
    return Ev(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                      static_cast<uint8_t>(us)});
}
inline Bytes TimeSig(uint32_t delta, uint8_t num, uint8_t power) {
    // The denominator is a power of two: 6 and 3 mean 6/8.
    return Ev(delta, {0xFF, 0x58, 0x04, num, power, 24, 8});
}
inline Bytes EndOfTrack(uint32_t delta = 0) { return Ev(delta, {0xFF, 0x2F, 0x00}); }

inline Bytes Track(std::initializer_list<Bytes> events) {
    Bytes body;
    for (const Bytes& e : events) Append(body, e);
    return Chunk("MTrk", body);
}

inline Bytes File(std::initializer_list<Bytes> chunks) {
    Bytes out;
    for (const Bytes& c : chunks) Append(out, c);
    return out;
}

}  // namespace keyboard_test
