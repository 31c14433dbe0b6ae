#pragma once
// Reading a factory's construction text ("rate blocksize words… name"). The
// text comes from scripts, so a factory never trusts it: every string
// conversion is bounded (the instance name is read with %63s into a
// char[64]), the number of converted fields is checked, and a malformed text
// makes the factory return null after one "ERROR …" line on stderr.
//
//     float rate; int block; float cutoff, resonance; char name[64];
//     if (!construction_scan("create_vlowpass2", text, 5, "%f %d %f %f %63s",
//                            &rate, &block, &cutoff, &resonance, name))
//         return nullptr;

// vsscanf with the checks above. The format itself is checked first: a
// stored string conversion without a width (%s, %[…]) and the conversions %p and %n
// are refused, since construction text must never fill an unbounded buffer
// or carry a raw pointer. True only when exactly `expected` fields were
// converted; on any failure writes "ERROR <factory>: …" and returns false.
bool construction_scan(const char* factory, const char* text, int expected, const char* format, ...)
    __attribute__((format(scanf, 4, 5)));

// True when the scanf format has only bounded string conversions and no %p / %n.
bool construction_format_is_bounded(const char* format);
