#include "base/errno_text.h"

#include <cstring>

#include "base/format.h"

namespace k4 {

namespace {

// strerror_r comes in two forms: GNU's returns the text, which may or may not be the buffer;
// POSIX's fills the buffer and returns 0 or an error number.
[[maybe_unused]] std::string TextOf(const char* text, const char*, int) {
    return text;
}

[[maybe_unused]] std::string TextOf(int rc, const char* buffer, int err) {
    return rc == 0 ? std::string(buffer) : StrFormat("Unknown error %d", err);
}

}  // namespace

std::string ErrnoText(int err) {
    char buffer[256] = {};
    return TextOf(strerror_r(err, buffer, sizeof buffer), buffer, err);
}

}  // namespace k4
