#pragma once
// Where recordings go. A script names a recording by a path relative to one
// recordings folder; it never chooses where on the disk a file is written.
#include <string>
#include <string_view>

namespace qvn::metering {

// The folder every recording is written into (created when a recording is
// saved). By default "Velmora XJ-3 Recordings" in the user's music folder
// ($HOME/Music), or in the temporary folder without a home.
std::string RecordingsFolder();
// Replaces the folder (hosts, the standalone's settings, tests); an empty
// text restores the default.
void SetRecordingsFolder(const std::string& folder);

// The full path of a recording named `name` inside the recordings folder.
// Refused, with the reason: an empty name, an absolute path or drive, a
// "." or ".." part or an empty part ("a//b", a trailing slash), control
// characters, or a name longer than 255 bytes. Either slash separates parts.
bool ResolveRecordingPath(std::string_view name, std::string& path, std::string& reason);

}  // namespace qvn::metering
