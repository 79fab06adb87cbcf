#pragma once
// Replacing a file so that it is never lost: the new content goes to a
// temporary file in the same folder, is flushed to disk and then renamed over
// the old file. On any failure the old file is as it was and the temporary
// file is gone. A folder that refuses the temporary file, holding a file that
// may be written, gets the file rewritten in place instead, its old content
// written back should the new one not get in whole.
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
//                                 unwritable folder, read-only old file), or
//                                 <path> names something other than a regular
//                                 file (a folder, a device, a FIFO), which is
//                                 never replaced
//   "Stream write error"          writing or flushing failed (disk full)
//   "Cannot replace file <path>: <reason>"  the rename failed
// Once the rename is done the save has succeeded, whether or not the folder
// can then be flushed. An existing file keeps its permission bits, a new one
// gets 0666 less the umask. Symbolic links are followed to the file they name,
// which is created when it does not exist; the links stay as they are.
void replaceFileAtomically(const std::string& path, const std::string& bytes,
                           const FileWriteFunction& write = systemWrite);
