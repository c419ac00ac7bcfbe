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
    Refused,      // the shared-folder rule (OpenOutputFile) refused it; nothing changed
    WriteFailed,  // writing stopped (disk full, I/O error) before the destination changed
    Damaged,      // writing in place stopped part-way: the destination may hold part of it
};

// Every file the programs write (an image, feature data, a trace) is opened through here.
// In a folder anyone may write to that is sticky (/tmp), another account may have put a link
// or a file under the name; there, as the kernel does when fs.protected_symlinks and
// fs.protected_regular are on, whether they are or not:
// - a symbolic link is followed only when it is this account's or the folder owner's, in any
//   part of the path ("/tmp/out.bmp is a link of mallory in the shared folder /tmp: not
//   followed");
// - an existing file is written only when it is this account's or the folder owner's
//   ("/tmp/out.bmp belongs to mallory in the shared folder /tmp: not written").
// Elsewhere links are followed. The open never waits (O_NONBLOCK) and takes regular files
// only; nothing is truncated. The descriptor, or -1 with the reason (the rule that refused the
// path, or the system's error text); refused says whether the rule did.
int OpenOutputFile(const std::string& path, std::string& reason, bool* refused = nullptr);

// The rule above for path without opening it: "" when it allows it, otherwise why not.
std::string SharedFolderRefusal(const std::string& path);

// Writes the bytes to the file at path, following symbolic links as OpenOutputFile allows.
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
