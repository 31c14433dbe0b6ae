#pragma once
// A generator seed from a module's instance name: deterministic from run to
// run, and different for the voice copies of one module ("lfo", "lfo_2", ...),
// so that their random values do not move in step.
#include <cstdint>
#include <istream>
#include <string>

inline uint32_t seed_from_name(const char* name) noexcept {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char* p = name ? name : ""; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}

// The seed of the instance name that comes next in a construction text,
// left in the stream: a module class's Declare runs before its record is
// given the name. Control side only.
inline uint32_t seed_from_coming_name(std::istream& in) {
    const std::streampos at = in.tellg();
    if (at == std::streampos(-1)) return seed_from_name("");
    std::string name;
    in >> name;
    in.clear();
    in.seekg(at);
    return seed_from_name(name.c_str());
}
