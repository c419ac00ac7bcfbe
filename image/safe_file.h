// Writing a whole file so that, where the file system allows it, it either holds all of the new
// bytes or is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace k4 {

enum class FileWriteResult {
    Written,
    CannotOpen,   // the destination cannot be written (or created) at all; nothing changed
    WriteFailed,  // writing stopped (disk full, I/O error) before the destination changed
    Damaged,      // writing in place stopped part-way: the destination may hold part of it
};

// Writes the bytes to the file at path, following symbolic links.
//
// A new file, or a plain file with one name, owned as a new file would be and without extended
// attributes, is replaced whole: the bytes go to a temporary file beside it, which is flushed to
// the disk, given the old file's permission bits and renamed over it; the temporary is removed
// on any failure. Any other destination (a symbolic link, a file with other names, a file the
// folder does not let us replace, one with another owner, an ACL or extended attributes) is
// written in place, so that it stays the same file: room for the bytes is reserved first where
// the file system can, every write is checked and the data flushed to the disk. An existing
// destination must be a regular file that may be written. On failure, reason holds the
// system's error text.
FileWriteResult WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                                   std::string& reason);

}  // namespace k4
