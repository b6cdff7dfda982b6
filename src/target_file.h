// The target's replacement: where the picture is written, and how it
// reaches the target name or is dropped.
#pragma once

#include <cstdint>
#include <cstdio>

FILE *open_target_catching_signals(const char *target);
int16_t commit_target(FILE *stream, const char *target);
void discard_target(FILE *stream);
