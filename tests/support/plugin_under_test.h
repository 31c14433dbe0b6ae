#pragma once
// The plug-in library an integration test loads: the one this build made, or
// another named in XJ3_VST_UNDER_TEST (to measure two builds side by side
// with the same tests, e.g. before and after a change). Empty when neither.
#include <cstdlib>
#include <string>

inline std::string PluginUnderTest() {
    const char* other = std::getenv("XJ3_VST_UNDER_TEST");
    return other && *other ? std::string(other) : std::string(XJ3_VST);
}

#ifdef XJ3_STANDALONE
// The standalone program a test runs: this build's, or another named in
// XJ3_STANDALONE_UNDER_TEST. Empty when neither.
inline std::string StandaloneUnderTest() {
    const char* other = std::getenv("XJ3_STANDALONE_UNDER_TEST");
    return other && *other ? std::string(other) : std::string(XJ3_STANDALONE);
}
#endif
