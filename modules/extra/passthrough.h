#pragma once
// "passthrough": "rate block channels name"; n inputs copied to n outputs.
#include "modular/taken_range.h"

struct t_module;

// A passthrough carries at most as many channels as any module has ports.
constexpr TakenRange kPassthroughChannels{.what = "number of channels", .min = 0, .max = 4096};

t_module* create_passthrough(const char* construction) noexcept;
