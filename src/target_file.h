// The target file: opening, committing and discarding the file a program
// writes its result to. It knows nothing of what is written; it never ends
// the process, and its callers say why a step failed. It prints nothing but,
// on standard error, that it waits for another program holding the target.
//
// The target gets what opening it for writing would give it, through a
// temporary file "<name>.Parlax3d-XXXXXX" beside the file the name leads to,
// renamed over that file, or copied into it in place under an exclusive lock,
// only when complete; a device or a FIFO with a reader is written directly.
// A target name that leads to the source, when it is opened or when the
// picture is delivered, moves to the next of the caller's names apart from
// the source; any other change of what the name leads to is taken as it is
// when the picture is delivered, and a link that came during the run is
// never followed. While the target is
// written, every signal that ends the process and was at its default removes
// the temporary file first, and SIGPIPE and SIGXFSZ make a write fail instead.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What commit_target made of the written stream.
enum class TargetCommit {
  done,    // the target (target_final_name) holds everything written
  failed,  // it could not be written whole; the target is as it was
  // the copy into the target failed and may have left it empty or cut short;
  // the temporary file named by target_temp_name keeps everything written
  picture_kept,
  // the target name and every name apart from it lead to the source; nothing
  // was delivered and no file changed
  is_source,
};

// Returns the stream to write the target's contents to, or null (nothing
// changed, the signals as they were) when target_name could not be created
// or it and every one of names_apart all lead to the file open as source_fd
// (-1: no source). A name that leads to the source gives way to the next of
// names_apart, at the open or at the commit. The target is being written
// until commit_target or discard_target.
FILE *open_target_catching_signals(const char *target_name, int source_fd, const std::vector<std::string> &names_apart);
// Closes the stream and delivers what was written to the target; returns how.
TargetCommit commit_target(FILE *stream);
// Returns whether the last open failed because every name led to the source.
bool target_was_source();
// Returns the name the target ended as: the one opened, or a name apart from
// the source that it moved to.
const char *target_final_name();
// Returns the name of the last temporary file made, the one that keeps what
// was written after TargetCommit::picture_kept.
const char *target_temp_name();
// Closes the stream and drops what was written; the target stays as it was.
void discard_target(FILE *stream);

// Moments of a run at which another program may change what the target name
// leads to, or hold the target's lock. A harness that plays such programs
// (the convert fuzzer) sets target_moment_hook, which is then called with the
// moment and the name being written; null, as in the program, calls nothing.
enum class TargetMoment {
  tested,      // the test open found what the name leads to; nothing is made yet
  delivering,  // the picture is written whole and is about to be delivered
  lock_busy,   // a copy in place found the target's lock held, and waits
};
extern void (*target_moment_hook)(TargetMoment moment, const char *name);
