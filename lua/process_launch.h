#pragma once
// Starting programs for scripts without a shell: a command line is split into
// an argument vector and the program is started directly (posix_spawnp), so
// no character of script text is ever interpreted by a shell (no ;, |, &,
// redirection, $(...), globbing). Children inherit only standard input,
// output and error, and start with default signal handling.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qvn::process {

// Splits a command line into words: blanks separate words; '...' keeps its
// text literally; "..." keeps its text, where a backslash escapes " and \;
// outside quotes a backslash escapes the next character. Nothing else is
// special. False for an unterminated quote or an empty line.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words);

// Starts argv[0] (searched in PATH when it holds no slash) with argv. When
// child_fd >= 0 it becomes the child's standard input (target 0) or output
// (target 1). Returns 0 and the pid, or an errno value.
int Spawn(const std::vector<std::string>& argv, pid_t* pid, int child_fd = -1, int target = -1);

// Waits for the child to end; true with its exit status when it exited
// normally, false when it was killed or cannot be waited for.
bool WaitForExit(pid_t pid, int* exit_code);

// A child that nobody waits for (opened documents, folders): it is reaped
// later, without blocking, so it leaves no zombie behind.
void ReapLater(pid_t pid);

// popen without a shell: mode "r" reads the child's output, "w" writes its
// input. Null with errno set on failure.
FILE* OpenPipe(const std::string& command, const char* mode);
// Closes the stream and waits for the child; -1 with errno set when the
// stream was not opened by OpenPipe or closing failed, else the wait status.
int ClosePipe(FILE* stream);

}  // namespace qvn::process
