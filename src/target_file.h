// The target file: opening, committing and discarding the file a program
// writes its result to. It knows nothing of what is written; it prints
// nothing and never ends the process, and its callers say why a step failed.
//
// The target gets what opening it for writing would give it, through a
// temporary file "<name>.Parlax3d-XXXXXX" that is renamed over the file the
// name leads to, or copied into it in place, only when complete; a device or
// a FIFO with a reader is written directly. While the target is written, the
// signals that end the process remove the temporary file first, and SIGPIPE
// and SIGXFSZ make a write fail instead.
#pragma once

#include <cstdio>

// What commit_target made of the written stream.
enum class TargetCommit {
  done,    // the target holds everything written
  failed,  // it could not be written whole; the target is as it was
  // the copy into the target failed and may have left it empty or cut short;
  // the temporary file named by target_temp_name keeps everything written
  picture_kept,
};

// Returns the stream to write the target's contents to, or null (nothing
// changed, the signals as they were) when target_name could not be created.
// The target is being written until commit_target or discard_target.
FILE *open_target_catching_signals(const char *target_name);
// Closes the stream and delivers what was written to the target; returns how.
TargetCommit commit_target(FILE *stream);
// Returns the name of the last temporary file made, the one that keeps what
// was written after TargetCommit::picture_kept.
const char *target_temp_name();
// Closes the stream and drops what was written; the target stays as it was.
void discard_target(FILE *stream);
