#include "download/bin_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace k4 {

BinDigestBytes BinDigest(const uint8_t* data, size_t length) {
    // Eight lanes at once: byte j of the word is lane j, whatever the byte order.
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + BIN_DIGEST_SIZE <= length; i += BIN_DIGEST_SIZE) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        acc ^= word;
    }
    BinDigestBytes digest;
    std::memcpy(digest.data(), &acc, sizeof acc);
    // The rest continues at a multiple of eight, so the lanes still line up: with 10 bytes, bytes
    // 8 and 9 go into lanes 0 and 1.
    for (; i < length; ++i) digest[i % BIN_DIGEST_SIZE] ^= data[i];
    return digest;
}

namespace {

#if defined(_WIN32)
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Closes the descriptor on every way out of LoadBinImage; a negative one, from a failed open, is
// left alone.
class FileCloser {
  public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    ~FileCloser() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    int m_fd;
};

// clear() alone would keep the capacity, and a large image's memory with it.
void Empty(std::vector<uint8_t>& v) {
    v.clear();
    v.shrink_to_fit();
}

}  // namespace

bool ParseDownloadAddress(std::string_view text, uint32_t& address) {
    // The text travels in a 20-byte field with its terminator.
    text = text.substr(0, std::min(text.find('\0'), ADDRESS_FIELD_SIZE - 1));
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    uint32_t value = 0;
    for (char c : text.substr(2)) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        // Older digits are shifted out at the top: 0x123456789 gives 0x23456789.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    address = value;
    return true;
}

bool MakeDownloadPacket(const std::vector<uint8_t>& padded, uint32_t n, DownloadPacket& packet) {
    // Widened before the multiplication, which could wrap in 32 bits for a large n. An image of
    // 240 bytes has packets 0 and 1; n = 2 would end at 360 and is refused.
    const size_t offset = size_t{n} * BIN_PACKET_SIZE;
    if (offset + BIN_PACKET_SIZE > padded.size())
        return false;
    std::memcpy(packet.data(), padded.data() + offset, BIN_PACKET_SIZE);
    uint8_t check = 0;
    for (size_t i = 0; i < BIN_PACKET_SIZE; ++i) check ^= packet[i];
    packet[BIN_PACKET_SIZE] = check;
    return true;
}

bool VerifyPayloadMatches(const uint8_t* payload, size_t length, const BinDigestBytes& digest) {
    if (length < BIN_DIGEST_SIZE)
        return false;
    for (size_t j = 0; j < BIN_DIGEST_SIZE; ++j) {
        const uint8_t b = payload[j];
        // ~ works on an int, so the cast is needed to get back to a byte: for 0x5A it gives 0xA5.
        // Each byte may match either way, independently of the others.
        if (b != digest[j] && b != static_cast<uint8_t>(~digest[j]))
            return false;
    }
    return true;
}

BinLoadResult LoadBinImage(const std::string& path, std::vector<uint8_t>& padded,
                           uint32_t& fileLength, const BinReader& reader) {
    const int fd = ::open(path.c_str(), kOpenFlags);
    FileCloser closer(fd);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return BinLoadResult::CannotOpen;
    const uint64_t length64 = static_cast<uint64_t>(st.st_size);
    if (length64 > MAX_BIN_FILE_LENGTH)
        return BinLoadResult::TooLarge;

    // The old image goes first, so only one image is ever held.
    Empty(padded);
    fileLength = 0;
    const auto length = static_cast<uint32_t>(length64);
    try {
        padded.assign(PaddedBinLength(length), 0xFF);
    } catch (const std::bad_alloc&) {
        Empty(padded);
        return BinLoadResult::NoMemory;
    }
    size_t done = 0;
    while (done < length) {
        const size_t chunk = std::min<size_t>(length - done, size_t{1} << 20);
        const ssize_t got = reader ? reader(fd, padded.data() + done, chunk)
                                   : ::read(fd, padded.data() + done, chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // An error, or the file became shorter while being read.
            Empty(padded);
            return BinLoadResult::ReadFailed;
        }
        done += static_cast<size_t>(got);
    }
    fileLength = length;
    return BinLoadResult::Loaded;
}

}  // namespace k4
