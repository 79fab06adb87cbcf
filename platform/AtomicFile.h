#pragma once
// Replacing a file so that it is never lost: the new content goes to a
// temporary file in the same folder, is flushed to disk and then renamed over
// the old file. On any failure the old file is as it was and the temporary
// file is gone.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

// How the bytes are written to a file descriptor, with the contract of
// write(2). Tests pass one that runs out of room part-way.
using FileWriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;
ssize_t systemWrite(int fd, const void* data, size_t size);

// Throws std::runtime_error:
//   "Cannot create file <path>"   the new file cannot be made (missing or
//                                 unwritable folder, read-only old file)
//   "Stream write error"          writing or flushing failed (disk full)
//   "Cannot replace file <path>: <reason>"  the rename failed
//   "Cannot flush folder <dir>: <reason>"   the new content is in place, but
//                                 the folder could not be synced
// An existing file keeps its permission bits, a new one gets 0666 less the
// umask; a symbolic link is followed and the file it names is replaced.
void replaceFileAtomically(const std::string& path, const std::string& bytes,
                           const FileWriteFunction& write = systemWrite);
