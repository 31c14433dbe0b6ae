#pragma once
// "passthrough": "rate block channels name"; n inputs copied to n outputs.
struct t_module;

t_module* create_passthrough(const char* construction) noexcept;
