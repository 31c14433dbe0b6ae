#pragma once
// The engine's trace sink. The engine core and the module libraries hand it
// diagnostics that nobody needs to see in a release (refused port joins,
// internal traces); it discards them. Keeping the calls lets a debugging
// build log them by giving this function a body.
void trace_diagnostic(const char* source, int line, const char* format, ...) noexcept;
