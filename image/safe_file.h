// Writing a whole file so that it either holds all of the new bytes or is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace k4 {

enum class FileWriteResult {
    Written,
    CannotOpen,   // the destination cannot be written (or created) at all; nothing changed
    WriteFailed,  // writing stopped part-way (disk full, I/O error); the destination is unchanged
};

// Writes the bytes to a temporary file beside the destination, flushes it to the disk and
// renames it over the destination; the temporary is removed on any failure. An existing
// destination must be a regular file that may be written; it keeps its permission bits, and a
// symbolic link to it is followed. On failure, reason holds the system's error text.
FileWriteResult WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                                   std::string& reason);

}  // namespace k4
