// The private folder of a fuzzing run: on a memory file system where there is one, so that the
// files an operation saves (and their fsync) cost no disk time on every execution.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace k4 {

inline std::string FuzzDirBase() {
    return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
}

class FuzzDir : public test::TempDir {
  public:
    explicit FuzzDir(const std::string& prefix) : TempDir(prefix, FuzzDirBase()) {}
};

}  // namespace k4
