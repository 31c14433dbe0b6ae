#pragma once
// Runs a shell command as a user would type it, for the tests that drive the
// built programs from outside: its exit status and what it printed (standard
// output and standard error together).
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace xj3test {

struct CommandResult {
    int status;
    std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult r{-1, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) r.output += buffer;
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// One shell word, whatever the text holds but a single quote.
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace xj3test
