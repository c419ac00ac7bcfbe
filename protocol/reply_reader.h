// Reads the module's replies from the bytes of the line, one byte at a time: the start mark
// hunt, the header and its check, the start over after a rejected header, the length a header
// announces, and the dropping of bytes that are to be read no further. The window's receiver and
// k4ctl's session feed it; neither frames replies on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "protocol/frame.h"
#include "protocol/reply.h"

namespace k4 {

class ReplyReader {
  public:
    // What a byte did.
    enum class Step : uint8_t {
        Skipped,    // no reply was being read and the byte is no start mark: dropped
        Start,      // the start mark of a reply
        Taken,      // bytes 2 to 7 of a header
        Header,     // the eighth byte, and the header is valid (the reply may be complete too)
        Data,       // a byte after the header; the reply is not complete yet
        Complete,   // the byte that completes the announced length (after the header)
        Open,       // a byte after the reply's end, or of an open-ended reply: still taken
        Rejected,   // the eighth byte, and the header is not valid: reading starts over
        Overflow,   // the reply has filled the buffer: the byte is not stored
        Discarded,  // a byte of what is being dropped unread
        DiscardEnd  // the last byte of what was being dropped
    };

    // The reply is kept in buffer[0, capacity), capacity at least one header. Its byte count is
    // kept in *count when given (a window that shows it keeps it as its own state; setting it to
    // 0 ends the reply), in the reader otherwise.
    ReplyReader(uint8_t* buffer, size_t capacity, uint32_t* count = nullptr)
        : m_buffer(buffer), m_capacity(capacity), m_count(count ? count : &m_ownCount) {}
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    Step Feed(uint8_t byte) {
        if (m_discardLeft > 0)
            return --m_discardLeft == 0 ? Step::DiscardEnd : Step::Discarded;
        uint32_t& count = *m_count;
        if (count == 0) {
            if (byte != FRAME_MARK)
                return Step::Skipped;
            m_buffer[count++] = byte;
            return Step::Start;
        }
        if (count < FRAME_SIZE - 1) {
            m_buffer[count++] = byte;
            return Step::Taken;
        }
        if (count >= m_capacity)
            return Step::Overflow;
        m_buffer[count++] = byte;
        if (count == FRAME_SIZE)
            return OnHeader();
        if (m_length == kOpenEnded || count > m_length)
            return Step::Open;
        return count == m_length ? Step::Complete : Step::Data;
    }

    // Bytes of the reply so far, from its start mark; 0 when no reply is being read.
    uint32_t Count() const { return *m_count; }
    const uint8_t* Bytes() const { return m_buffer; }
    // From Step::Header on: the header, and whether the reply has all its announced bytes.
    const ReplyHeader& Header() const { return m_header; }
    bool Complete() const { return *m_count >= FRAME_SIZE && *m_count >= m_length; }
    // The whole length the header announces (header included); nullopt for an open-ended reply.
    std::optional<size_t> Length() const {
        return m_length == kOpenEnded ? std::nullopt : std::optional<size_t>(m_length);
    }
    // The announced length does not fit the buffer.
    bool TooLong() const { return m_length != kOpenEnded && m_length > m_capacity; }
    // After Step::Rejected: the header's bytes that were dropped, those before the first start
    // mark after its first byte; the rest were kept as the start of the next reply.
    const uint8_t* RejectedBytes() const { return m_rejectedHeader; }
    size_t RejectedCount() const { return m_rejected; }

    // Ends the reply being read: the next byte must be a start mark.
    void End() { *m_count = 0; }
    // Ends the reply being read and drops the next count bytes unread.
    void Discard(uint32_t count) {
        *m_count = 0;
        m_discardLeft = count;
    }
    // Nothing is being read and nothing dropped: a new command goes out.
    void Reset() {
        *m_count = 0;
        m_discardLeft = 0;
    }
    bool Discarding() const { return m_discardLeft > 0; }

  private:
    static constexpr size_t kOpenEnded = ~size_t{0};

    Step OnHeader() {
        const std::optional<ReplyHeader> h = ParseReplyHeader(m_buffer);
        if (!h) {
            // The bytes taken may hold the next reply's start mark: reading starts over there.
            std::memcpy(m_rejectedHeader, m_buffer, FRAME_SIZE);
            m_rejected = HeaderRestartOffset(m_buffer);
            *m_count = static_cast<uint32_t>(FRAME_SIZE - m_rejected);
            std::memmove(m_buffer, m_buffer + m_rejected, *m_count);
            return Step::Rejected;
        }
        m_header = *h;
        const std::optional<uint32_t> trailer = ReplyTrailerLength(m_header);
        m_length = trailer ? FRAME_SIZE + *trailer : kOpenEnded;
        return Step::Header;
    }

    uint8_t* m_buffer;
    size_t m_capacity;
    uint32_t m_ownCount = 0;
    uint32_t* m_count;
    size_t m_length = 0;
    size_t m_rejected = 0;
    uint8_t m_rejectedHeader[FRAME_SIZE] = {};
    uint32_t m_discardLeft = 0;
    ReplyHeader m_header;
};

}  // namespace k4
