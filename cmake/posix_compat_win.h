// Included first in every file of the Windows build: the few POSIX names the shared files use
// that mingw-w64 lacks, each with its Windows meaning.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>

// Account ids, named in declarations of the Linux build's port checks.
typedef unsigned int uid_t;
typedef unsigned int gid_t;

// Open flags: a handle not passed to child processes; no FIFOs and no controlling terminals.
#define O_CLOEXEC _O_NOINHERIT
#define O_NONBLOCK 0
#define O_NOCTTY 0
// Windows has no sockets in its file system.
#define S_ISSOCK(mode) 0

#ifdef __cplusplus
inline struct tm* localtime_r(const time_t* t, struct tm* out) {
    return localtime_s(out, t) == 0 ? out : nullptr;
}
inline struct tm* gmtime_r(const time_t* t, struct tm* out) {
    return gmtime_s(out, t) == 0 ? out : nullptr;
}
// No symbolic links that the programs meet: lstat is stat.
inline int lstat(const char* path, struct stat* st) {
    return stat(path, st);
}
// Access checks for the effective account: Windows has one account a process, and no execute
// permission on folders.
#define AT_FDCWD (-100)
#define AT_EACCESS 0x200
inline int faccessat(int, const char* path, int mode, int) {
    return _access(path, mode & 6);
}
#endif
