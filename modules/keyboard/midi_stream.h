#pragma once
// Sizes shared by the keyboard family's MIDI stream records: their tables are
// indexed by channel and key.

namespace qvn::keyboard {

constexpr int kMidiChannels = 16;
constexpr int kMidiKeys = 128;
constexpr int kEveryChannel = 16;  // channel setting of records that pass every channel

}  // namespace qvn::keyboard
