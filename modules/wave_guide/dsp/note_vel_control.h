#pragma once
// One row of a per-note, per-level table: a value for each velocity level
// 0..127 (the brass model keeps its flow bias and lip section per note and
// level in tables of these rows).
struct t_note_vel_control {
    double level[128];
};
