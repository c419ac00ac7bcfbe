// The downloadable image of a bin file: read whole, padded with 0xFF to whole packets, its
// digest, the frames that announce it, its packets and the check of the module's verify data.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/command_frames.h"

namespace k4 {

inline constexpr uint32_t BIN_PACKET_SIZE = 120;     // image bytes per download packet
inline constexpr size_t DOWNLOAD_PACKET_SIZE = 121;  // image bytes and their XOR
inline constexpr uint8_t COMPLETE_MARK = 0x80;       // P1 of the reply that ends a transfer
inline constexpr size_t BIN_DIGEST_SIZE = 8;
inline constexpr uint64_t MAX_BIN_FILE_LENGTH = 327679919;  // padded: 2,730,666 packets
inline constexpr size_t ADDRESS_FIELD_SIZE = 20;            // address text with its terminator
// The most packets a padded image may have while no packet number carries the complete mark in
// its P1: 32,768 packets (3,932,160 bytes), so a file of at most 3,932,159 bytes. A longer
// image's requests of packets 32,768 on read as the end of the transfer.
inline constexpr uint32_t MAX_UNAMBIGUOUS_PACKETS = 32768;
inline constexpr uint32_t MAX_UNAMBIGUOUS_FILE_LENGTH =
    MAX_UNAMBIGUOUS_PACKETS * BIN_PACKET_SIZE - 1;

using BinDigestBytes = std::array<uint8_t, BIN_DIGEST_SIZE>;
using DownloadPacket = std::array<uint8_t, DOWNLOAD_PACKET_SIZE>;

// Padded length of a file of this length: 1 to 120 bytes of 0xFF are added.
constexpr uint32_t PaddedBinLength(uint32_t fileLength) {
    return fileLength + (BIN_PACKET_SIZE - fileLength % BIN_PACKET_SIZE);
}

// Byte j is the XOR of the bytes at offsets j, j + 8, j + 16, ...
BinDigestBytes BinDigest(const uint8_t* data, size_t length);

// "0x" or "0X" followed by hex digits; only the first 19 characters count and the value keeps
// the last eight digits. False when the text is not of that form.
bool ParseDownloadAddress(std::string_view text, uint32_t& address);

// Packet n of a padded image: its 120 bytes and their XOR. False when the image has no packet n.
bool MakeDownloadPacket(const std::vector<uint8_t>& padded, uint32_t n, DownloadPacket& packet);

// The module's verify payload matches the digest when each of its first eight bytes equals the
// digest byte or its complement. A payload shorter than the digest does not match.
bool VerifyPayloadMatches(const uint8_t* payload, size_t length, const BinDigestBytes& digest);

enum class BinLoadResult {
    Loaded,
    CannotOpen,  // missing, unreadable, or not a regular file; the image is untouched
    TooLarge,    // longer than MAX_BIN_FILE_LENGTH; the image is untouched
    NoMemory,    // the image is emptied
    ReadFailed,  // a read error, or the file shrank while read; the image is emptied
};

// One read from the file, as read(2).
using BinReader = std::function<ssize_t(int fd, uint8_t* buffer, size_t length)>;

// Reads the whole file into padded (emptied first, then sized to the padded length and filled
// with 0xFF) and its length into fileLength. When the file cannot be opened or is too large,
// padded and fileLength are left as they were; on the other failures both are emptied.
BinLoadResult LoadBinImage(const std::string& path, std::vector<uint8_t>& padded,
                           uint32_t& fileLength, const BinReader& reader = {});

}  // namespace k4
