// Lets a test run as root see the permission bits of files and folders applied to it.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace k4::test {

// While it lives, the calling thread no longer bypasses file permission bits, as root does
// (its effective CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH are dropped; the permitted set keeps
// them, so they come back afterwards). The window opens its files on this thread.
class PermissionBitsApply {
  public:
    PermissionBitsApply() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_changed = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~PermissionBitsApply() {
        if (m_changed) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            syscall(SYS_capset, &header, m_saved);
        }
    }
    PermissionBitsApply(const PermissionBitsApply&) = delete;
    PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

  private:
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

// True when this thread is refused what the mode bits of the file refuse.
inline bool BitsAreEnforced(const std::string& file, int flags) {
    const int fd = ::open(file.c_str(), flags | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES;
}

}  // namespace k4::test
