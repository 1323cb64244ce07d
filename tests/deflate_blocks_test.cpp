#include "formats/deflate_blocks.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace plovex {
namespace {

std::string log_lines(std::size_t count, std::uint32_t seed) { return testing::varied_lines(count, seed); }

std::string deflated(std::string_view text, int level) { return testing::deflated(text, level, testing::Deflated::raw); }

// Data with the padding the decoder may load after it.
struct Data {
    explicit Data(std::string data) : bytes(std::move(data) + std::string(deflate_padding, '\0')) {}
    DeflateBits bits() const noexcept {
        return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() - deflate_padding};
    }
    std::string bytes;
};

unsigned block_type(const Data& data, std::uint64_t bit) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data.bytes.data());
    return (((bytes[bit / 8] | (bytes[bit / 8 + 1] << 8)) >> (bit % 8)) >> 1) & 3;
}

// The text of the blocks from `from`, the text before them given (its
// last 32 KiB: as much as a back-reference reaches).
struct Bytes {
    Inflated end;
    std::string text;
};
Bytes inflated(const Data& data, std::uint64_t from, std::uint64_t stop, std::string_view before, std::size_t room) {
    if (before.size() > deflate_window) before = before.substr(before.size() - deflate_window);
    std::string out(before.size() + room + inflate_slack, '\0');
    out.replace(0, before.size(), before);
    auto* const text = reinterpret_cast<unsigned char*>(out.data()) + before.size();
    Bytes result;
    result.end = inflate_bytes(data.bits(), from, stop, text, room, before.size());
    result.text.assign(reinterpret_cast<const char*>(text), result.end.produced);
    return result;
}

constexpr std::uint64_t no_stop = ~std::uint64_t{0};

TEST(DeflateBlocks, DecodesWhatAnEncoderWrote) {
    const std::string lines = log_lines(20000, 1);
    const struct {
        const char* what;
        std::string text;
        int level;
        unsigned first_type;  // 0 stored, 1 fixed code, 2 dynamic codes
    } cases[] = {
        {"stored blocks", lines, 0, 0},
        {"a block of the fixed code", testing::repeat("GET / HTTP/1.0\n", 4), 6, 1},
        {"dynamic blocks", lines, 6, 2},
        {"dynamic blocks, the fastest", lines, 1, 2},
        {"dynamic blocks, the smallest", lines, 12, 2},
        {"runs of 258-byte matches", std::string(std::size_t{1} << 20, 'a') + lines.substr(0, 5000), 6, 2},
        {"no text", "", 6, 0},
    };
    for (const auto& c : cases) {
        const Data data(deflated(c.text, c.level));
        ASSERT_EQ(block_type(data, 0), c.first_type) << c.what;
        const Bytes decoded = inflated(data, 0, no_stop, "", c.text.size());
        EXPECT_EQ(decoded.end.end, Inflated::End::last_block) << c.what;
        EXPECT_EQ(decoded.text, c.text) << c.what;
        EXPECT_EQ((decoded.end.end_bit + 7) / 8, data.bits().size) << c.what;
    }
}

// From a block's start, with the text before it not known: a
// back-reference into it is a mark, which that text fills in.
TEST(DeflateBlocks, DecodesFromABlocksStartWithTheTextBeforeAsMarks) {
    const std::string text = log_lines(60000, 2);
    const Data data(deflated(text, 6));
    const Bytes first = inflated(data, 0, 1, "", text.size());
    ASSERT_EQ(first.end.end, Inflated::End::stopped);
    const std::uint64_t second_block = first.end.end_bit;
    ASSERT_LT(second_block, std::uint64_t{data.bits().size} * 8 - 8) << "one block only";

    std::vector<std::uint16_t> out(deflate_window + text.size() + inflate_slack);
    for (std::size_t i = 0; i < deflate_window; ++i) out[i] = static_cast<std::uint16_t>(256 + i);
    const Inflated rest =
        inflate_marked(data.bits(), second_block, no_stop, out.data() + deflate_window, text.size(), deflate_window);
    EXPECT_EQ(rest.end, Inflated::End::last_block);
    ASSERT_EQ(first.text.size() + rest.produced, text.size());
    const std::string before = first.text.substr(first.text.size() - deflate_window);
    std::size_t marks = 0;
    std::string filled;
    for (std::size_t i = 0; i < rest.produced; ++i) {
        const std::uint16_t symbol = out[deflate_window + i];
        marks += symbol >= 256;
        filled += symbol < 256 ? static_cast<char>(symbol) : before[symbol - 256];
    }
    EXPECT_GT(marks, 0U) << "no match reached across the start";
    EXPECT_EQ(filled, text.substr(first.text.size()));

    // Without the text before, a match that reaches into it is corrupt.
    EXPECT_EQ(inflated(data, second_block, no_stop, "", text.size()).end.end, Inflated::End::corrupt);
    // With it, in bytes: the same text.
    EXPECT_EQ(inflated(data, second_block, no_stop, first.text, text.size()).text, text.substr(first.text.size()));
}

TEST(DeflateBlocks, EndsWhereTheStopTheDataOrTheRoomSays) {
    const std::string text = log_lines(60000, 3);
    const std::string whole = deflated(text, 6);
    const Data data(whole);
    const Bytes first = inflated(data, 0, 1, "", text.size());
    const struct {
        const char* what;
        Data data;
        std::uint64_t stop;
        std::size_t room;
        Inflated::End end;
        std::size_t produced;  // of the whole blocks, the first of the text
    } cases[] = {
        {"stops after the block that ends past the stop", Data(whole), 1, text.size(), Inflated::End::stopped,
         first.text.size()},
        {"the stream's last block", Data(whole), no_stop, text.size(), Inflated::End::last_block, text.size()},
        {"cut inside the second block", Data(whole.substr(0, (first.end.end_bit / 8) + 100)), no_stop, text.size(),
         Inflated::End::input_short, first.text.size()},
        {"cut inside the first block", Data(whole.substr(0, 100)), no_stop, text.size(), Inflated::End::input_short,
         0},
        {"a block's text past the room", Data(whole), no_stop, first.text.size() + 10, Inflated::End::room_short,
         first.text.size()},
        {"a block of the reserved type", Data(std::string("\x07\x00", 2)), no_stop, 100, Inflated::End::corrupt, 0},
        {"a stored block's lengths that disagree", Data(std::string("\x01\x05\x00\xfa\xfe" "abcde", 10)), no_stop,
         100, Inflated::End::corrupt, 0},
        {"a stored block", Data(std::string("\x01\x05\x00\xfa\xff" "abcde", 10)), no_stop, 100,
         Inflated::End::last_block, 5},
    };
    for (const auto& c : cases) {
        const Bytes decoded = inflated(c.data, 0, c.stop, "", c.room);
        EXPECT_EQ(decoded.end.end, c.end) << c.what;
        EXPECT_EQ(decoded.end.produced, c.produced) << c.what;
        if (c.data.bytes.size() > 100 + deflate_padding) {
            EXPECT_EQ(decoded.text, text.substr(0, c.produced)) << c.what;
        }
    }
}

// Where a block starts is told by its header: the finder finds a dynamic
// block's start, a stored one's, and bits that only look like a header
// (a crafted one inside a stored block), which the chunks' joining finds
// out; starts in the zeros before an empty stored block are one block.
TEST(DeflateBlocks, FindsBlockStartsByTheirHeaders) {
    const std::string text = log_lines(60000, 4);
    const Data data(deflated(text, 6));
    const std::uint64_t second_block = inflated(data, 0, 1, "", text.size()).end.end_bit;
    const std::uint64_t end = std::uint64_t{data.bits().size} * 8;
    EXPECT_EQ(next_block_start(data.bits(), second_block, end), second_block);
    EXPECT_GT(next_block_start(data.bits(), second_block + 1, end), second_block);
    EXPECT_LE(next_block_start(data.bits(), 1, end), second_block);
    EXPECT_EQ(next_block_start(data.bits(), second_block, second_block), second_block) << "an empty range";

    // A stored block (not the last) whose bytes are another stream's start:
    // its first dynamic header (not the last) stands at the stored block's
    // fifth byte.
    const std::string inner = deflated(text, 6).substr(0, 60000);
    ASSERT_EQ(block_type(Data(inner), 0), 2U);
    ASSERT_EQ(inner[0] & 1, 0);
    std::string stored(1, '\0');
    stored += static_cast<char>(inner.size() & 0xff);
    stored += static_cast<char>(inner.size() >> 8);
    stored += static_cast<char>(~inner.size() & 0xff);
    stored += static_cast<char>((~inner.size() >> 8) & 0xff);
    const Data crafted(stored + inner + deflated("", 6));
    EXPECT_EQ(next_block_start(crafted.bits(), 0, 8 * crafted.bits().size), 0U) << "the stored block itself";
    EXPECT_EQ(next_block_start(crafted.bits(), 8, 8 * crafted.bits().size), 40U) << "the header it holds";

    // A flush: an empty stored block after a block's end, in zeros.
    const Data flush(std::string("\x00\x00\x00\xff\xff", 5));
    EXPECT_TRUE(same_stored_block(flush.bits(), 0, 4));
    EXPECT_FALSE(same_stored_block(flush.bits(), 0, 6)) << "their lengths at another byte";
    EXPECT_FALSE(same_stored_block(data.bits(), second_block, second_block + 1)) << "a dynamic block";
}

}  // namespace
}  // namespace plovex
