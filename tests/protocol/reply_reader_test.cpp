// The reply reader: the start mark hunt, the header check, the start over after a rejected
// header, the length a header announces, the buffer's end, dropping bytes unread and the count
// kept outside the reader.
#include "protocol/reply_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <optional>
#include <ostream>
#include <vector>

namespace k4 {

// The name of a step in test failures.
[[maybe_unused]] static void PrintTo(ReplyReader::Step step, std::ostream* os) {
    static constexpr const char* kNames[] = {"Skipped",  "Start",     "Taken",     "Header",
                                             "Data",     "Complete",  "Open",      "Rejected",
                                             "Overflow", "Discarded", "DiscardEnd"};
    const auto i = static_cast<size_t>(step);
    *os << (i < std::size(kNames) ? kNames[i] : "?");
}

namespace test {
namespace {

using Step = ReplyReader::Step;
using Bytes = std::vector<uint8_t>;
using Steps = std::vector<Step>;

constexpr Step Sk = Step::Skipped;
constexpr Step St = Step::Start;
constexpr Step Tk = Step::Taken;
constexpr Step Hd = Step::Header;
constexpr Step Da = Step::Data;
constexpr Step Co = Step::Complete;
constexpr Step Op = Step::Open;
constexpr Step Rj = Step::Rejected;
constexpr Step Ov = Step::Overflow;
constexpr Step Di = Step::Discarded;
constexpr Step De = Step::DiscardEnd;

// A valid reply header; byte 5 is not covered by the check byte.
Bytes HeaderBytes(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t byte5 = 0) {
    return {FRAME_MARK, code, p1, p2, p3, byte5, static_cast<uint8_t>(code ^ p1 ^ p2 ^ p3),
            FRAME_MARK};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// n bytes of data, start marks among them.
Bytes DataBytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = i % 5 == 1 ? FRAME_MARK : static_cast<uint8_t>(i * 13);
    return b;
}

Steps FeedAll(ReplyReader& reader, const Bytes& bytes) {
    Steps steps;
    for (uint8_t b : bytes) steps.push_back(reader.Feed(b));
    return steps;
}

// The steps of a header fed byte by byte, when it is valid.
Steps ValidHeaderSteps() {
    return {St, Tk, Tk, Tk, Tk, Tk, Tk, Hd};
}

Steps Repeat(Step s, size_t n) {
    return Steps(n, s);
}

Steps Join(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(ReplyReaderTest, HuntsTheStartMarkAndReadsAHeaderAlone) {
    std::array<uint8_t, 64> buffer{};
    ReplyReader reader(buffer.data(), buffer.size());
    const Bytes header = HeaderBytes(CMD_USER_COUNT, 0x01, 0x2C, 0x00, 0x5A);

    EXPECT_EQ(FeedAll(reader, {0x00, 0x12, 0xF4, 0x55}), Repeat(Sk, 4));
    EXPECT_EQ(reader.Count(), 0u);

    EXPECT_EQ(FeedAll(reader, header), ValidHeaderSteps());
    EXPECT_EQ(reader.Count(), FRAME_SIZE);
    EXPECT_EQ(Bytes(reader.Bytes(), reader.Bytes() + FRAME_SIZE), header);
    EXPECT_EQ(reader.Header().code, CMD_USER_COUNT);
    EXPECT_EQ(reader.Header().Value(), 300u);
    EXPECT_EQ(reader.Header().p3, 0x00);
    EXPECT_EQ(reader.Length(), std::optional<size_t>(FRAME_SIZE));
    EXPECT_TRUE(reader.Complete());
    EXPECT_FALSE(reader.TooLong());

    // A byte after the reply's end is still taken.
    EXPECT_EQ(reader.Feed(0x33), Op);
    EXPECT_EQ(reader.Count(), FRAME_SIZE + 1);
    EXPECT_EQ(reader.Bytes()[FRAME_SIZE], 0x33);

    reader.End();
    EXPECT_EQ(reader.Count(), 0u);
    EXPECT_EQ(reader.Feed(0x33), Sk);
    EXPECT_EQ(reader.Feed(FRAME_MARK), St);
}

TEST(ReplyReaderTest, ReadsTheLengthEachHeaderAnnounces) {
    struct Case {
        uint8_t code, p1, p2, p3;
        std::optional<size_t> length;  // header included; nullopt: open-ended
    };
    const Case cases[] = {
        {CMD_READ_FEATURE, 0x00, 0x10, 0, 8 + 16 + 3},
        {CMD_READ_FEATURE, 0x01, 0x00, 0, 8 + 256 + 3},  // P1 is the high byte
        {CMD_READ_FEATURE, 0x00, 0x10, RESULT_TIMEOUT, 8},
        {CMD_VERIFY_DOWNLOAD, 0x00, 0x08, 0, 8 + 8 + 3},
        {CMD_VERIFY_DOWNLOAD, 0x00, 0x08, RESULT_FAILED, 8},
        {CMD_READ_VERSION, 0x00, 0x04, 0, 8 + 4 + 3},
        {CMD_READ_VERSION, 0x00, 0x04, 0x09, 8 + 4 + 3},  // P3 is not read
        {CMD_FEATURE_RECORD, 0x00, 0x20, 0, 8 + 32},      // P1:P2 counts the whole packet
        {CMD_FEATURE_RECORD, 0x00, 0x20, RESULT_FAILED, 8},
        {CMD_READ_IMAGE, 2, 3, 0, 8 + 8 * 12 + 3},  // 8 x 12 pixels, not P1:P2 = 515
        {CMD_READ_IMAGE, 2, 3, RESULT_TIMEOUT, 8},
        {CMD_READ_USER_FEATURE, 0x00, 0x01, 0, std::nullopt},
        {CMD_READ_USER_FEATURE, 0x00, 0x01, RESULT_NO_USER, std::nullopt},
        {CMD_READ_USER_FEATURE, 0x00, 0x01, RESULT_FAILED, 8},
        {CMD_USER_COUNT, 0x01, 0x2C, 0, 8},  // a count, not a length
        {CMD_MATCH_ANY, 0x00, 0x07, 0, 8},
        {CMD_DOWNLOAD_START, 0x80, 0x00, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int(c.code) << " P1 "
                                        << int(c.p1) << " P2 " << int(c.p2) << " P3 " << int(c.p3));
        std::array<uint8_t, 512> buffer{};
        ReplyReader reader(buffer.data(), buffer.size());
        ASSERT_EQ(FeedAll(reader, HeaderBytes(c.code, c.p1, c.p2, c.p3)), ValidHeaderSteps());
        EXPECT_EQ(reader.Length(), c.length);
        EXPECT_FALSE(reader.TooLong());
        EXPECT_EQ(reader.Complete(), c.length == FRAME_SIZE);
        if (!c.length || *c.length == FRAME_SIZE)
            continue;
        // The data: start marks in it are data; the last byte completes the reply.
        const Bytes data = DataBytes(*c.length - FRAME_SIZE);
        EXPECT_EQ(FeedAll(reader, data), Join({Repeat(Da, data.size() - 1), {Co}}));
        EXPECT_TRUE(reader.Complete());
        ASSERT_EQ(reader.Count(), *c.length);
        EXPECT_EQ(Bytes(reader.Bytes() + FRAME_SIZE, reader.Bytes() + *c.length), data);
        EXPECT_EQ(reader.Feed(0x00), Op);
    }
}

TEST(ReplyReaderTest, OpenEndedReplyTakesEveryByteAsOpen) {
    std::array<uint8_t, 64> buffer{};
    ReplyReader reader(buffer.data(), buffer.size());
    ASSERT_EQ(FeedAll(reader, HeaderBytes(CMD_READ_USER_FEATURE, 0, 1, RESULT_OK)),
              ValidHeaderSteps());
    ASSERT_FALSE(reader.Length().has_value());
    // The reply has no length: none of its bytes is data toward a length, none completes it.
    EXPECT_EQ(FeedAll(reader, DataBytes(5)), Repeat(Op, 5));
    EXPECT_EQ(reader.Count(), FRAME_SIZE + 5);
    EXPECT_FALSE(reader.Complete());
}

TEST(ReplyReaderTest, TheBufferEndStopsAReply) {
    struct Case {
        size_t capacity;
        Bytes header;
        bool tooLong;
        size_t fed;     // bytes fed after the header
        size_t stored;  // of those, the bytes stored
        bool complete;
    };
    const Case cases[] = {
        // The announced length fits exactly.
        {27, HeaderBytes(CMD_READ_FEATURE, 0, 16, 0), false, 19, 19, true},
        // One byte short: the last one is not stored and the reply never completes.
        {26, HeaderBytes(CMD_READ_FEATURE, 0, 16, 0), true, 19, 18, false},
        // An open-ended reply in a small buffer.
        {12, HeaderBytes(CMD_READ_USER_FEATURE, 0, 1, 0), false, 9, 4, false},
        // A buffer of one header: a header alone fits, anything after it does not.
        {8, HeaderBytes(CMD_USER_COUNT, 0, 5, 0), false, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        std::vector<uint8_t> buffer(c.capacity, 0xEE);
        ReplyReader reader(buffer.data(), buffer.size());
        ASSERT_EQ(FeedAll(reader, c.header), ValidHeaderSteps());
        EXPECT_EQ(reader.TooLong(), c.tooLong);
        const Bytes data = DataBytes(c.fed);
        const Steps steps = FeedAll(reader, data);
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(steps[i] == Ov, i >= c.stored) << "byte " << i;
        EXPECT_EQ(reader.Count(), FRAME_SIZE + c.stored);
        EXPECT_EQ(reader.Complete(), c.complete);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + FRAME_SIZE), c.header);
        EXPECT_EQ(Bytes(buffer.begin() + FRAME_SIZE, buffer.end()),
                  Bytes(data.begin(), data.begin() + c.stored));
        // The next reply is read once this one is ended.
        reader.End();
        EXPECT_EQ(FeedAll(reader, HeaderBytes(CMD_DELETE_ALL, 0, 0, 0)), ValidHeaderSteps());
        EXPECT_EQ(reader.Header().code, CMD_DELETE_ALL);
    }
}

TEST(ReplyReaderTest, AnnouncedLengthBeyondTheLargestReplyIsTooLong) {
    std::vector<uint8_t> buffer(MAX_REPLY_SIZE);
    ReplyReader reader(buffer.data(), buffer.size());
    // 1020 x 1020 pixels.
    ASSERT_EQ(FeedAll(reader, HeaderBytes(CMD_READ_IMAGE, 0xFF, 0xFF, 0)), ValidHeaderSteps());
    EXPECT_TRUE(reader.TooLong());
    EXPECT_EQ(reader.Length(), std::optional<size_t>(8 + 1020 * 1020 + 3));
    // 160 x 160 pixels fit.
    reader.End();
    ASSERT_EQ(FeedAll(reader, HeaderBytes(CMD_READ_IMAGE, 40, 40, 0)), ValidHeaderSteps());
    EXPECT_FALSE(reader.TooLong());
    EXPECT_EQ(reader.Length(), std::optional<size_t>(8 + 160 * 160 + 3));
}

TEST(ReplyReaderTest, RejectedHeadersStartOverFromTheirFirstStartMark) {
    const Bytes version = HeaderBytes(CMD_READ_VERSION, 0, 4, 0);  // F5 26 00 04 00 00 22 F5
    struct Case {
        const char* name;
        Bytes stream;
        Steps steps;
        std::vector<Bytes> dropped;  // the bytes each rejected header dropped
        uint32_t count;              // bytes of the reply being read at the end
        uint8_t code;                // its code, once its header was taken
    };
    const Case cases[] = {
        {"wrong end mark, no start mark after byte 0",
         Concat({{0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00}, {0x09}, version}),
         Join({{St, Tk, Tk, Tk, Tk, Tk, Tk, Rj}, {Sk}, ValidHeaderSteps()}),
         {{0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00}},
         8,
         CMD_READ_VERSION},
        {"wrong check byte: its end mark starts the next header",
         Concat({{0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x08}, version}),
         Join({{St, Tk, Tk, Tk, Tk, Tk, Tk}, {Rj}, Repeat(Tk, 6), {Hd}}),
         {{0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x08}},
         8,
         CMD_READ_VERSION},
        {"the tail of a cut-off reply, then a reply with data",
         Concat({{0xF5, 0x00, 0x00}, version, {'V', '1', '.', '0', 0xF5, 0x00, 0xF5}}),
         Join({{St, Tk, Tk, Tk, Tk, Tk, Tk, Rj}, {Tk, Tk, Hd}, {Da, Da, Da, Da, Da, Da, Co}}),
         {{0xF5, 0x00, 0x00}},
         15,
         CMD_READ_VERSION},
        {"a start mark as the header's second byte",
         Concat({{0xF5}, version}),
         Join({{St, Tk, Tk, Tk, Tk, Tk, Tk, Rj}, {Hd}}),
         {{0xF5}},
         8,
         CMD_READ_VERSION},
        {"rejected twice in a row",
         Concat({{0xF5, 0x00, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}, version}),
         Join({{St, Tk, Tk, Tk, Tk, Tk, Tk, Rj}, {Tk, Rj}, Repeat(Tk, 5), {Hd}}),
         {{0xF5, 0x00}, {0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}},
         8,
         CMD_READ_VERSION},
        {"only start marks: each header drops its first byte",
         Bytes(10, 0xF5),
         Join({{St}, Repeat(Tk, 6), {Rj, Rj, Rj}}),
         {{0xF5}, {0xF5}, {0xF5}},
         7,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 64> buffer{};
        ReplyReader reader(buffer.data(), buffer.size());
        std::vector<Bytes> dropped;
        Steps steps;
        for (uint8_t b : c.stream) {
            steps.push_back(reader.Feed(b));
            if (steps.back() == Rj)
                dropped.emplace_back(reader.RejectedBytes(),
                                     reader.RejectedBytes() + reader.RejectedCount());
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(reader.Count(), c.count);
        if (c.code != 0) {
            EXPECT_EQ(reader.Header().code, c.code);
            EXPECT_EQ(Bytes(reader.Bytes(), reader.Bytes() + FRAME_SIZE), version);
        }
    }
}

TEST(ReplyReaderTest, DiscardDropsBytesUnreadThenANewReplyIsRead) {
    struct Case {
        uint32_t discard;
        Bytes stream;
        Steps steps;
    };
    const Bytes count = HeaderBytes(CMD_USER_COUNT, 0, 3, 0);
    const Case cases[] = {
        {0, Concat({{0x00}, count}), Join({{Sk}, ValidHeaderSteps()})},
        {1, Concat({{0xF5}, count}), Join({{De}, ValidHeaderSteps()})},
        // Start marks among the dropped bytes start nothing.
        {4, Concat({{0xF5, 0x24, 0xF5, 0xF5}, {0x00}, count}),
         Join({{Di, Di, Di, De}, {Sk}, ValidHeaderSteps()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "discard " << c.discard);
        std::array<uint8_t, 64> buffer{};
        ReplyReader reader(buffer.data(), buffer.size());
        // In the middle of the pixels of an image reply.
        ASSERT_EQ(FeedAll(reader, HeaderBytes(CMD_READ_IMAGE, 1, 1, 0)), ValidHeaderSteps());
        ASSERT_EQ(FeedAll(reader, {0x10, 0x20}), Repeat(Da, 2));
        reader.Discard(c.discard);
        EXPECT_EQ(reader.Count(), 0u);
        EXPECT_EQ(reader.Discarding(), c.discard > 0);
        EXPECT_EQ(FeedAll(reader, c.stream), c.steps);
        EXPECT_FALSE(reader.Discarding());
        EXPECT_EQ(reader.Header().code, CMD_USER_COUNT);
        EXPECT_TRUE(reader.Complete());
        EXPECT_EQ(Bytes(reader.Bytes(), reader.Bytes() + reader.Count()), count);
    }
}

TEST(ReplyReaderTest, ResetStopsADiscardAndTheReplyBeingRead) {
    std::array<uint8_t, 64> buffer{};
    ReplyReader reader(buffer.data(), buffer.size());
    reader.Discard(100);
    EXPECT_EQ(reader.Feed(0xF5), Di);
    reader.Reset();
    EXPECT_FALSE(reader.Discarding());
    EXPECT_EQ(FeedAll(reader, {0xF5, 0x26, 0x00}), (Steps{St, Tk, Tk}));
    reader.Reset();
    EXPECT_EQ(reader.Count(), 0u);
    EXPECT_EQ(reader.Feed(0x04), Sk);
}

TEST(ReplyReaderTest, ExternalCountIsTheReadersCount) {
    uint32_t count = 0;
    std::array<uint8_t, 64> buffer{};
    ReplyReader reader(buffer.data(), buffer.size(), &count);

    ASSERT_EQ(FeedAll(reader, HeaderBytes(CMD_READ_FEATURE, 0, 16, 0)), ValidHeaderSteps());
    EXPECT_EQ(count, FRAME_SIZE);
    EXPECT_EQ(FeedAll(reader, DataBytes(5)), Repeat(Da, 5));
    EXPECT_EQ(count, 13u);

    // Set to 0 by its owner: the reply ends, the next byte must be a start mark.
    count = 0;
    EXPECT_EQ(reader.Count(), 0u);
    EXPECT_FALSE(reader.Complete());
    EXPECT_EQ(reader.Feed(0x00), Sk);
    EXPECT_EQ(count, 0u);
    // The next reply has its own length, not the one of the reply cut short.
    ASSERT_EQ(FeedAll(reader, HeaderBytes(CMD_DELETE_USER, 0, 1, 0)), ValidHeaderSteps());
    EXPECT_TRUE(reader.Complete());
    EXPECT_EQ(reader.Feed(0x11), Op);
    EXPECT_EQ(count, FRAME_SIZE + 1);

    // Set to 0 within a header.
    count = 0;
    ASSERT_EQ(FeedAll(reader, {0xF5, 0x09, 0x00}), (Steps{St, Tk, Tk}));
    count = 0;
    EXPECT_EQ(reader.Feed(0x00), Sk);
    ASSERT_EQ(FeedAll(reader, HeaderBytes(CMD_USER_COUNT, 0, 2, 0)), ValidHeaderSteps());
    EXPECT_EQ(reader.Header().Value(), 2u);

    // End, Discard and Reset act on the external count.
    reader.End();
    EXPECT_EQ(count, 0u);
    count = 3;
    reader.Discard(1);
    EXPECT_EQ(count, 0u);
    count = 3;
    reader.Reset();
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace test
}  // namespace k4
