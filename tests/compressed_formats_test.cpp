// The formats: told by content and by name, read back from what their
// codecs write through reads of any size, interrupted or not, and damage
// reported where it is; the files of a tar, each ended as an input is; the
// members cut from a flushed block.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <bzlib.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input/archive_reader.hpp"
#include "formats/bzip2_format.hpp"
#include "output/compressed_members.hpp"
#include "input/compressed_source.hpp"
#include "formats/gzip_format.hpp"
#include "input/input_formats.hpp"
#include "formats/format_table.hpp"
#include "text/source_record.hpp"
#include "platform/system_calls.hpp"
#include "test_files.hpp"
#include "formats/xz_format.hpp"
#include "formats/zstd_format.hpp"

namespace plovex {
namespace {

using namespace std::string_view_literals;

TEST(InputFormat, IsToldByTheFirstBytes) {
    const struct {
        std::string_view bytes;
        InputFormat format;
    } cases[] = {
        {""sv, InputFormat::text},
        {"A Jan 15 10:20:30 1996 B client7 GET / HTTP/1.0\n"sv, InputFormat::text},
        {"\x1f\x8b\x08\0\0\0\0\0\0\3"sv, InputFormat::gzip},
        {"\x1f\x9d\x90"sv, InputFormat::compress},
        {"\x28\xb5\x2f\xfd\x24\0"sv, InputFormat::zstd},
        {"\x50\x2a\x4d\x18\4\0\0\0"sv, InputFormat::zstd},  // a skippable frame first
        {"\xfd" "7zXZ\0\0\4"sv, InputFormat::xz},
        {"BZh91AY&SY"sv, InputFormat::bzip2},
        {"BZh9\x17\x72\x45\x38\x50\x90"sv, InputFormat::bzip2},  // an empty stream
        {"BZh9 host GET / HTTP/1.0"sv, InputFormat::text},        // a log line that starts so
        {"BZh91AY"sv, InputFormat::text},
        {"PK\3\4\x14\0"sv, InputFormat::zip},
        {"PK\5\6\0\0"sv, InputFormat::zip},  // an empty zip
        {"PK host GET / HTTP/1.0"sv, InputFormat::text},
        {"\x1f"sv, InputFormat::text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_of_content(c.bytes), c.format) << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(OutputFormat, IsToldByTheNameInAnyCase) {
    const struct {
        std::string_view name;
        MakeCodec codec;
    } cases[] = {
        {"out.clf.gz", gzip_codec},   {"ACCESS.CLF.GZ", gzip_codec}, {"a.Gz", gzip_codec},
        {"out.clf.zst", zstd_codec},  {"OUT.ZST", zstd_codec},       {"out.clf.xz", xz_codec},
        {"out.clf.bz2", bzip2_codec}, {"OUT.BZ2", bzip2_codec},      {"out.clf", nullptr},
        {"out.gz.clf", nullptr},      {"out.gzip", nullptr},         {"out.bz", nullptr},
        {"/dev/stdout", nullptr},     {"gz", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(codec_for_name(c.name), c.codec) << c.name;
}

// The compressed bytes in reads of at most `step` bytes; with `interrupt`,
// every other read fails with EINTR first.
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(std::string bytes, std::size_t step, bool interrupt)
            : bytes_(std::move(bytes)), step_(step), interrupt_(interrupt) {}

    ssize_t read(char* to, std::size_t size) override {
        if (interrupt_ && (interrupted_ = !interrupted_)) {
            errno = EINTR;
            return -1;
        }
        const std::size_t count = std::min({size, step_, bytes_.size() - at_});
        std::memcpy(to, bytes_.data() + at_, count);
        at_ += count;
        return static_cast<ssize_t>(count);
    }

private:
    std::string bytes_;
    std::size_t step_;
    bool interrupt_;
    bool interrupted_ = false;
    std::size_t at_ = 0;
};

std::string compressed(MakeCodec make, std::string_view text) {
    const std::unique_ptr<MemberCodec> codec = make();
    std::string member(codec->bound(text.size()), '\0');
    member.resize(codec->compress(text.data(), text.size(), member.data()));
    return member;
}

struct Decoded {
    std::string text;
    int error = 0;  // of the read that ended it, or 0 at the end
    std::string damage;
};

// The decoder over `file`, every member's format told by its own bytes.
std::unique_ptr<ByteSource> any_compressed(ByteSource& file) { return compressed_source(file, InputFormat::text); }

// Reads of `read_size` bytes, each made again while it is interrupted.
Decoded decode(std::unique_ptr<ByteSource> (*make_source)(ByteSource&), std::string bytes, std::size_t step,
               bool interrupt, std::size_t read_size) {
    MemoryBytes file(std::move(bytes), step, interrupt);
    const std::unique_ptr<ByteSource> source = make_source(file);
    Decoded decoded;
    std::string block(read_size, '\0');
    for (;;) {
        const ssize_t count = source->read(block.data(), block.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) decoded.error = errno;
        if (count <= 0) break;
        decoded.text.append(block, 0, static_cast<std::size_t>(count));
    }
    decoded.damage = source->damage();
    return decoded;
}

struct Format {
    const char* name;
    MakeCodec codec;
};
const Format formats[] = {
    {"gzip", gzip_codec},
    {"zstd", zstd_codec},
    {"xz", xz_codec},
    {"bzip2", bzip2_codec},
};

const std::string log_text = testing::repeat("client7 - - [15/Jan/1996:10:20:30 +0600] \"GET / HTTP/1.0\" 200 0\r\n", 3000);

TEST(CompressedInput, IsTheTextOfEveryMemberThroughReadsOfAnySize) {
    for (const Format& format : formats) {
        // A line cut across two members, and an empty member between.
        const std::string bytes = compressed(format.codec, log_text.substr(0, 1000)) + compressed(format.codec, "") +
                                  compressed(format.codec, log_text.substr(1000));
        for (const auto& [step, interrupt, read_size] : {std::tuple{std::size_t{1}, true, std::size_t{7}},
                                                         std::tuple{std::size_t{4096}, false, std::size_t{1}},
                                                         std::tuple{bytes.size(), false, std::size_t{262144}}}) {
            const Decoded decoded = decode(any_compressed, bytes, step, interrupt, read_size);
            EXPECT_EQ(decoded.text, log_text) << format.name << " in reads of " << step;
            EXPECT_EQ(decoded.error, 0) << format.name;
            EXPECT_EQ(decoded.damage, "") << format.name;
        }
    }
}

// The text's size as a format tells it before decoding: a gzip member's
// trailer, a zstd frame's header (which plovex's own frames carry), xz's
// indexes; none for a header or a file cut short or another format's bytes.
TEST(CompressedInput, TellsTheTextSizeWhereTheFormatDoes) {
    const std::string gzip = compressed(gzip_codec, log_text);
    const std::string zstd = compressed(zstd_codec, log_text);
    EXPECT_EQ(gzip_member_text_size(std::string_view(gzip).substr(gzip.size() - gzip_size_field)), log_text.size());
    EXPECT_EQ(gzip_member_text_size(std::string_view(gzip).substr(gzip.size() - 3)), 0U);
    EXPECT_EQ(zstd_frame_text_size(std::string_view(zstd).substr(0, zstd_frame_header_size)), log_text.size());
    EXPECT_EQ(zstd_frame_text_size(std::string_view(zstd).substr(0, 4)), 0U);
    EXPECT_EQ(zstd_frame_text_size(gzip), 0U);
    // xz: every stream's index, read from the file's end.
    const std::string xz = compressed(xz_codec, log_text);
    const auto read_at = [](void* bytes, char* to, std::size_t size, std::uint64_t offset) noexcept -> ssize_t {
        const std::string& file = *static_cast<const std::string*>(bytes);
        const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, file.size()));
        const std::size_t count = std::min(size, file.size() - at);
        std::copy_n(file.data() + at, count, to);
        return static_cast<ssize_t>(count);
    };
    const struct {
        std::string file;
        std::uint64_t text_size;
    } xz_files[] = {
        {xz, log_text.size()},
        {xz + xz, 2 * log_text.size()},
        {xz + std::string(8, '\0'), log_text.size()},  // stream padding
        {xz.substr(0, xz.size() - 1), 0},
        {gzip, 0},
    };
    for (const auto& c : xz_files) {
        std::string file = c.file;
        EXPECT_EQ(xz_file_text_size(file.size(), read_at, &file), c.text_size);
    }
}

TEST(CompressedInput, EndsWithTheTextBeforeItsDamage) {
    for (const Format& format : formats) {
        const std::string whole = compressed(format.codec, log_text);
        const std::string cut = whole.substr(0, whole.size() - 3);
        const Decoded decoded = decode(any_compressed, cut, 512, false, 4096);
        EXPECT_EQ(decoded.error, EIO) << format.name;
        EXPECT_EQ(decoded.damage, "unexpected end of the compressed data at byte " + std::to_string(cut.size()))
            << format.name;
        EXPECT_EQ(log_text.compare(0, decoded.text.size(), decoded.text), 0) << format.name;
    }
}

TEST(CompressedInput, ReadsMembersOfAnyFormatInTurnAndSkipsZerosButNotGarbage) {
    std::string mixed;
    std::size_t from = 0;
    for (const Format& format : formats) {
        const std::size_t length = format.codec == bzip2_codec ? log_text.size() - from : 1000;
        mixed += compressed(format.codec, log_text.substr(from, length)) + std::string(format.codec == xz_codec ? 8 : 0, '\0');
        from += length;
    }
    const Decoded all = decode(any_compressed, mixed, 100, false, 4096);
    EXPECT_EQ(all.text, log_text);
    EXPECT_EQ(all.error, 0);
    EXPECT_EQ(all.damage, "");

    const std::string member = compressed(gzip_codec, log_text);
    const Decoded zeros = decode(any_compressed, member + std::string(1024, '\0'), 100, false, 4096);
    EXPECT_EQ(zeros.text, log_text);
    EXPECT_EQ(zeros.error, 0);
    for (const std::string& garbage : {std::string("garbage"), std::string("\x1e\x8b", 2) + member, std::string("BZh9")}) {
        std::string bytes = member;
        bytes.append(3, '\0').append(garbage);
        const Decoded decoded = decode(any_compressed, bytes, 100, false, 4096);
        EXPECT_EQ(decoded.text, log_text);
        EXPECT_EQ(decoded.error, EIO);
        EXPECT_EQ(decoded.damage, "garbage after the compressed data at byte " + std::to_string(member.size() + 3));
    }
}

// A text ended early, at a Ctrl-Z, is checked to the end of its member.
TEST(CompressedInput, ChecksTheRestOfTheMemberThatTheTextEndsIn) {
    for (const Format& format : formats) {
        const std::string member = compressed(format.codec, log_text);
        std::string damaged_check = member;
        damaged_check[member.size() - (format.codec == xz_codec ? 30 : 5)] ^= 1;
        for (const auto& [bytes, error] : {std::pair{member + "garbage", 0}, std::pair{damaged_check, EIO}}) {
            MemoryBytes file(bytes, 512, false);
            const std::unique_ptr<ByteSource> source = any_compressed(file);
            std::string block(100, '\0');
            ASSERT_EQ(source->read(block.data(), block.size()), 100) << format.name;
            const int result = source->verify_rest();
            EXPECT_EQ(result == 0 ? 0 : errno, error) << format.name;
            EXPECT_EQ(source->damage().empty(), error == 0) << format.name << ": " << source->damage();
            EXPECT_EQ(source->read(block.data(), block.size()), error == 0 ? 0 : -1) << format.name;
        }
    }
}

TEST(CompressedInput, NamesTheMemberOfCorruptData) {
    const std::string first = compressed(gzip_codec, log_text);
    std::string second = compressed(gzip_codec, log_text);
    second[second.size() - 5] ^= 1;  // the CRC
    const Decoded decoded = decode(any_compressed, first + second, 4096, false, 4096);
    EXPECT_EQ(decoded.error, EIO);
    EXPECT_EQ(decoded.damage, "corrupt data in the gzip member at byte " + std::to_string(first.size()));
}


// A gzip member's header as a writer may fill it: an extra field, a name, a
// comment and the header's CRC (flags 4, 8, 16, 2), read in pieces of any
// size; a wrong header CRC or a reserved flag is damage.
std::string gzip_with_header(std::string_view text, std::string_view extra, bool right_header_crc,
                             unsigned char more_flags = 0) {
    const std::string plain = compressed(gzip_codec, text);
    std::string header = plain.substr(0, 10);
    header[3] = static_cast<char>(0x04 | 0x08 | 0x10 | 0x02 | more_flags);
    header += {static_cast<char>(extra.size() & 0xff), static_cast<char>(extra.size() >> 8)};
    header.append(extra).append("access.log", 11).append("a comment", 10);
    const std::uint32_t crc = libdeflate_crc32(0, header.data(), header.size()) ^ (right_header_crc ? 0 : 1);
    header += {static_cast<char>(crc & 0xff), static_cast<char>((crc >> 8) & 0xff)};
    return header + plain.substr(10);
}

TEST(CompressedInput, ReadsAGzipHeaderOfEveryFieldInPieces) {
    const std::string extra = std::string("BC\2\0\0\0", 6) + std::string(300, 'x');
    const struct {
        std::string bytes;
        std::string damage;
    } cases[] = {
        {gzip_with_header(log_text, extra, true), ""},
        {gzip_with_header(log_text, "", true), ""},
        {gzip_with_header(log_text, extra, false), "corrupt data in the gzip member at byte 0"},
        {gzip_with_header(log_text, extra, true, 0x20), "corrupt data in the gzip member at byte 0"},
    };
    for (const auto& c : cases) {
        for (const std::size_t step : {std::size_t{1}, std::size_t{13}, c.bytes.size()}) {
            const Decoded decoded = decode(any_compressed, c.bytes, step, false, 4096);
            EXPECT_EQ(decoded.damage, c.damage) << "in reads of " << step;
            if (c.damage.empty()) {
                EXPECT_EQ(decoded.text, log_text) << "in reads of " << step;
            }
        }
    }
}

// Bytes decoded through reads of 1000 bytes and of all of them: all of
// their text and no damage, or the text of the members (or blocks) before
// the damaged one, then what the damage decodes to, and the damage.
struct DecodedCase {
    const char* what;
    std::string bytes;
    std::string text;
    std::string damage;
};

void expect_decoded(std::span<const DecodedCase> cases) {
    for (const DecodedCase& c : cases) {
        for (const std::size_t step : {std::size_t{1000}, c.bytes.size()}) {
            const Decoded decoded = decode(any_compressed, c.bytes, step, false, 4096);
            EXPECT_EQ(decoded.damage, c.damage) << c.what << ", in reads of " << step;
            if (c.damage.empty()) {
                EXPECT_EQ(decoded.text, c.text) << c.what << ", in reads of " << step;
            } else {
                EXPECT_TRUE(decoded.text.starts_with(c.text)) << c.what;
            }
        }
    }
}

// bzip2 as one stream of blocks of `level` * 100 kB, as bzip2 writes it.
std::string bzip2_stream(std::string_view text, int level) {
    auto size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
    std::string stream(size, '\0');
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(stream.data(), &size, const_cast<char*>(text.data()),
                                       static_cast<unsigned>(text.size()), level, 0, 0),
              BZ_OK);
    stream.resize(size);
    return stream;
}

// Where the 48-bit mark starts, at any bit, in `bytes`: in bits.
std::vector<std::size_t> bzip2_marks(std::string_view bytes, std::uint64_t mark) {
    std::vector<std::size_t> at;
    std::uint64_t window = 0;
    for (std::size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
        window = ((window << 1) | ((static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1)) &
                 ((std::uint64_t{1} << 48) - 1);
        if (bit >= 47 && window == mark) at.push_back(bit - 47);
    }
    return at;
}

std::string bit_flipped(std::string bytes, std::size_t bit) {
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (0x80 >> (bit % 8)));
    return bytes;
}

constexpr std::uint64_t bzip2_block_mark = 0x314159265359;
constexpr std::uint64_t bzip2_end_mark = 0x177245385090;

// The blocks of a stream are decoded on every core, each where the block
// before it ends: the text and the damage as one thread gives them.
TEST(CompressedInput, DecodesBzip2BlocksOnEveryCoreAsInOrder) {
    const std::string text = testing::repeat(log_text, 5);  // 11 blocks of 100 kB
    const std::string stream = bzip2_stream(text, 1);
    const std::vector<std::size_t> blocks = bzip2_marks(stream, bzip2_block_mark);
    const std::size_t end = bzip2_marks(stream, bzip2_end_mark).back();
    ASSERT_GT(blocks.size(), 8U);
    const std::string second = bzip2_stream(log_text, 9);
    // A block's text in which the block's own symbol map spells the mark:
    // the bytes used of 0x20-0x4f are those whose bits read 0x3141 0x5926
    // 0x5359, so every block holds a false start.
    std::string spelling;
    const std::string used = "\"#')/1347:=>ACFGIKLOabcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; spelling.size() < 500000; ++i) {
        spelling += used[i * 7 % used.size()];
        if (i % 61 == 60) spelling += '\n';
    }
    const std::string false_starts = bzip2_stream(spelling, 1);
    ASSERT_GT(bzip2_marks(false_starts, bzip2_block_mark).size(), 5 + 1U) << "a false start in every block";
    const std::string corrupt_first = "corrupt data in the bzip2 stream at byte 0";
    const DecodedCase cases[] = {
        {"whole", stream, text, ""},
        {"two streams, a gzip member and plovex's own", stream + second + compressed(gzip_codec, log_text) +
             compressed(bzip2_codec, log_text), text + log_text + log_text + log_text, ""},
        {"an empty stream between", stream + bzip2_stream("", 9) + second, text + log_text, ""},
        {"false starts", false_starts, spelling, ""},
        {"a block's CRC changed", bit_flipped(stream, blocks[5] + 48 + 3), text.substr(0, std::size_t{5} * 99000),
         corrupt_first},
        {"a block's data changed", bit_flipped(stream, blocks[5] + 2000), text.substr(0, std::size_t{5} * 99000), corrupt_first},
        {"the stream's CRC changed", bit_flipped(stream, end + 48 + 9), text, corrupt_first},
        {"the second stream's block changed", stream + bit_flipped(second, 8 * 4 + 48 + 1000), text,
         "corrupt data in the bzip2 stream at byte " + std::to_string(stream.size())},
    };
    expect_decoded(cases);
    // Cut inside a block, inside the next block's mark (the block before it
    // whole, its data given to its last bit), inside the end mark, and
    // inside its CRC.
    for (const std::size_t cut : {blocks[5] / 8 + 300, blocks[6] / 8 + 1, blocks[6] / 8 + 4, blocks[7] / 8 + 2,
                                  end / 8 + 3, end / 8 + 8}) {
        const Decoded decoded = decode(any_compressed, stream.substr(0, cut), 1000, false, 4096);
        EXPECT_EQ(decoded.damage, "unexpected end of the compressed data at byte " + std::to_string(cut));
        EXPECT_TRUE(text.starts_with(decoded.text)) << "cut at " << cut;
    }
}

// BGZF: members of at most 64 KiB, each telling its size in its extra
// field ("BC"), and an empty one at the end. The text and the damage are
// the same as the members decoded in order, whatever the CPUs.
std::string bgzf_member(std::string_view text) {
    const std::string plain = compressed(gzip_codec, text);
    const std::size_t size = plain.size() + 8;
    std::string member = plain.substr(0, 10);
    member[3] = 0x04;
    member += std::string("\6\0BC\2\0", 6) + std::string{static_cast<char>((size - 1) & 0xff), static_cast<char>((size - 1) >> 8)};
    return member + plain.substr(10);
}

struct Bgzf {
    std::string bytes;
    std::vector<std::size_t> starts;      // of each member
    std::vector<std::size_t> text_ends;  // of each member's text
};

Bgzf bgzf(std::string_view text) {
    Bgzf file;
    for (std::size_t from = 0;; from += 60000) {
        file.starts.push_back(file.bytes.size());
        file.bytes += bgzf_member(text.substr(from, std::min<std::size_t>(60000, text.size() - from)));
        file.text_ends.push_back(std::min(from + 60000, text.size()));
        if (from >= text.size()) break;
    }
    return file;
}

TEST(CompressedInput, DecodesSizedMembersOnEveryCoreAsInOrder) {
    const std::string text = testing::repeat(log_text, 8);  // 28 members
    const Bgzf whole = bgzf(text);
    const std::size_t tenth = whole.starts[10];
    const auto changed = [&](std::size_t at, int by) {
        std::string bytes = whole.bytes;
        bytes[at] = static_cast<char>(bytes[at] + by);
        return bytes;
    };
    const std::string corrupt_tenth = "corrupt data in the gzip member at byte " + std::to_string(tenth);
    const DecodedCase cases[] = {
        {"whole", whole.bytes, text, ""},
        {"then a plain gzip member and a zstd frame",
         whole.bytes + compressed(gzip_codec, log_text) + compressed(zstd_codec, log_text), text + log_text + log_text,
         ""},
        {"a CRC changed", changed(whole.starts[11] - 8, 1), text.substr(0, whole.text_ends[9]), corrupt_tenth},
        {"a length changed", changed(whole.starts[11] - 4, 1), text.substr(0, whole.text_ends[9]), corrupt_tenth},
        {"a byte of the data changed", changed(tenth + 300, 1), text.substr(0, whole.text_ends[9]), corrupt_tenth},
        {"a size told one more", changed(tenth + 16, 1), text, ""},
        {"a size told one less", changed(tenth + 16, -1), text, ""},
        {"cut at a member's end", whole.bytes.substr(0, tenth), text.substr(0, whole.text_ends[9]), ""},
    };
    expect_decoded(cases);
    // Cut inside a member's header, data and trailer.
    for (const std::size_t cut : {tenth + 5, tenth + 17, tenth + 400, whole.starts[11] - 3}) {
        const Decoded decoded = decode(any_compressed, whole.bytes.substr(0, cut), 1000, false, 4096);
        EXPECT_EQ(decoded.damage, "unexpected end of the compressed data at byte " + std::to_string(cut));
        EXPECT_TRUE(decoded.text.starts_with(text.substr(0, whole.text_ends[9])) && text.starts_with(decoded.text));
    }
}

// A gzip member of much text: on every core, in chunks whose starts are
// found by trying bits, joined where the chunk before ended. The text and
// the damage are those of the member decoded in order, byte for byte.
std::unique_ptr<ByteSource> told_much_text(ByteSource& file) {
    return compressed_source(file, InputFormat::text, std::uint64_t{1} << 40);
}

// Told it holds little, a member is decoded in order.
std::unique_ptr<ByteSource> told_little_text(ByteSource& file) {
    return compressed_source(file, InputFormat::text, 1, 1);
}

void expect_as_in_order(const Decoded& decoded, const Decoded& in_order, const std::string& what) {
    EXPECT_EQ(decoded.damage, in_order.damage) << what;
    EXPECT_EQ(decoded.error, in_order.error) << what;
    EXPECT_TRUE(decoded.text == in_order.text) << what << ": " << decoded.text.size() << " bytes, not "
                                               << in_order.text.size();
}

std::string gzip_member(std::string_view text, int level) {
    return testing::deflated(text, level, testing::Deflated::gzip);
}

// A member of stored blocks whose bytes are a dynamic stream's: false
// block headers all through it.
std::string stored_member(std::string_view text) {
    std::string member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (std::size_t from = 0; from < text.size(); from += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, text.size() - from);
        member += static_cast<char>(from + length == text.size() ? 1 : 0);
        for (const std::size_t value : {length, ~length}) {
            member += static_cast<char>(value & 0xff);
            member += static_cast<char>((value >> 8) & 0xff);
        }
        member += text.substr(from, length);
    }
    for (const std::size_t value : {std::size_t{libdeflate_crc32(0, text.data(), text.size())}, text.size()}) {
        for (int shift = 0; shift < 32; shift += 8) member += static_cast<char>((value >> shift) & 0xff);
    }
    return member;
}

TEST(CompressedInput, DecodesALargeMemberOnEveryCoreAsInOrder) {
    const std::string text = testing::varied_lines(120000, 7);
    const std::string member = gzip_member(text, 6);
    const std::string dynamic = gzip_member(text, 6).substr(10);
    const std::string changed_at_half = [&] {
        std::string bytes = member;
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
        return bytes;
    }();
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"whole", member},
        {"the fastest level", gzip_member(text, 1)},
        {"the smallest level", gzip_member(text, 12)},
        {"stored blocks that hold false block headers", stored_member(dynamic)},
        {"two members", member + gzip_member(text.substr(0, 100000), 6)},
        {"then garbage", member + "garbage"},
        {"cut in a block", member.substr(0, member.size() / 3)},
        {"cut in the trailer", member.substr(0, member.size() - 3)},
        {"a byte changed", changed_at_half},
        {"the CRC changed", member.substr(0, member.size() - 8) + "xxxx" + member.substr(member.size() - 4)},
    };
    for (const auto& c : cases) {
        for (const std::size_t step : {std::size_t{65536}, c.bytes.size()}) {
            expect_as_in_order(decode(told_much_text, c.bytes, step, false, 65536),
                               decode(told_little_text, c.bytes, step, false, 65536),
                               std::string(c.what) + ", in reads of " + std::to_string(step));
        }
    }
    EXPECT_EQ(decode(told_much_text, member, member.size(), false, 65536).text, text);
}

// From a pipe, which tells nothing, 4 MiB are read ahead: a member of
// more is decoded in chunks (on 8 CPUs or more), with the text and the
// damage of the member decoded in order, also when reads are interrupted.

TEST(CompressedInput, ReadsAPipeAheadAndDecodesItsLargeMemberAsInOrder) {
    const std::string text = testing::varied_lines(420000, 11);
    const std::string member = gzip_member(text, 6);
    ASSERT_GT(member.size(), std::size_t{4} << 20);
    std::string changed = member;
    changed[member.size() / 3] = static_cast<char>(changed[member.size() / 3] ^ 0x01);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"whole", member},
        {"then a member read again after it", member + gzip_member(text.substr(0, 5000), 6)},
        {"cut in its middle", member.substr(0, member.size() / 2)},
        {"a byte changed", changed},
    };
    for (const auto& c : cases) {
        for (const bool interrupt : {false, true}) {
            expect_as_in_order(decode(any_compressed, c.bytes, 65536, interrupt, 65536),
                               decode(told_little_text, c.bytes, 65536, interrupt, 65536),
                               std::string(c.what) + (interrupt ? ", interrupted" : ""));
        }
    }
}

std::unique_ptr<MemberCodec> copying_codec() {
    struct Copying final : MemberCodec {
        std::size_t bound(std::size_t length) const noexcept override { return length + 1; }
        std::size_t memory() const noexcept override { return 0; }
        std::size_t memory_limit() const noexcept override { return 1024 * mebibyte; }
        std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
            std::memcpy(to, text, length);
            to[length] = '|';  // never 0, even for no text
            return length + 1;
        }
    };
    return std::make_unique<Copying>();
}

// The members of the block `text` given as parts cut at `cuts`.
std::vector<std::string> members_of(std::string_view text, const std::vector<std::size_t>& cuts, unsigned workers,
                                    MakeCodec codec = copying_codec, unsigned expected_workers = ~0U) {
    CompressedMembers members(codec, workers, 1000, 100);
    EXPECT_TRUE(members.ready());
    EXPECT_EQ(members.workers(), expected_workers == ~0U ? workers : expected_workers);
    std::vector<iovec> parts;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        parts.push_back({const_cast<char*>(text.data() + from), cut - from});
        from = cut;
    }
    parts.push_back({const_cast<char*>(text.data() + from), text.size() - from});
    std::vector<std::string> result;
    iovec* next = parts.data();
    int count = static_cast<int>(parts.size());
    for (bool more = true; more;) {
        while (!members.has_room()) {
            const CompressedMembers::Member* const member = members.oldest(true);
            result.emplace_back(member->packed.get(), member->packed_length - 1);
            members.returned();
        }
        more = members.give(next, count);
    }
    while (const CompressedMembers::Member* const member = members.oldest(true)) {
        result.emplace_back(member->packed.get(), member->packed_length - 1);
        members.returned();
    }
    return result;
}

TEST(CompressedMembers, EndAtTheLineThatReachesTheirSizeWhateverTheParts) {
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) text += std::string(static_cast<std::size_t>(i % 90), 'x') + "\r\n";
    const std::vector<std::string> members = members_of(text, {}, 0);
    std::string joined;
    for (std::size_t i = 0; i < members.size(); ++i) {
        joined += members[i];
        ASSERT_EQ(members[i].back(), '\n');
        if (i + 1 == members.size()) continue;
        const std::size_t last_line = members[i].size() - 1 - members[i].rfind('\n', members[i].size() - 2);
        EXPECT_GE(members[i].size(), 1000u);
        EXPECT_LT(members[i].size() - last_line, 1000u);
    }
    EXPECT_EQ(joined, text);
    EXPECT_GE(members.size(), 5u);
    EXPECT_EQ(members_of(text, {1, 999, 1000, 2500}, 0), members);
    EXPECT_EQ(members_of(text, {1, 999, 1000, 2500}, 3), members);
}

// A codec that has no memory for the first of its members, but the first
// codec made (the one that sizes the buffers and compresses again); the
// codecs and the allocations made are counted.
std::atomic<int> codecs_made{0};
std::atomic<int> allocations_made{0};
std::unique_ptr<MemberCodec> forgetful_codec() {
    struct Forgetful final : MemberCodec {
        bool failed = codecs_made++ == 0;
        std::size_t bound(std::size_t length) const noexcept override { return length + 1; }
        std::size_t memory() const noexcept override { return 0; }
        std::size_t memory_limit() const noexcept override { return 1024 * mebibyte; }
        std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
            if (!std::exchange(failed, true)) return 0;
            std::memcpy(to, text, length);
            to[length] = '|';
            return length + 1;
        }
    };
    return std::make_unique<Forgetful>();
}
void* fail_the_eighth_allocation(std::size_t size) { return ++allocations_made == 8 ? nullptr : std::malloc(size); }

// Memory missing for a worker's member takes fewer workers, and a member a
// codec had no memory for is compressed again: the members are the same.
TEST(CompressedMembers, TakeFewerWorkersWithoutMemoryAndLoseNoMember) {
    std::string text;
    for (int i = 0; text.size() < 20000; ++i) text += std::string(static_cast<std::size_t>(i % 90), 'x') + "\n";
    const std::vector<std::string> members = members_of(text, {}, 0);
    codecs_made = 0;
    EXPECT_EQ(members_of(text, {}, 4, forgetful_codec), members);
    EXPECT_EQ(codecs_made, 5);
    const SystemCalls real = system_calls;
    system_calls.allocate = fail_the_eighth_allocation;
    // The empty member's buffer first, then two for each member: the eighth
    // is the fourth member's text, which leaves three members and a worker.
    const std::vector<std::string> fewer = members_of(text, {}, 4, copying_codec, 1);
    system_calls = real;
    EXPECT_EQ(fewer, members);
}

// As many workers as the format's memory limit holds, whatever the CPUs.
TEST(CompressedMembers, AreAsManyWorkersAsTheMemoryLimitHolds) {
    for (const Format& format : formats) {
        const std::unique_ptr<MemberCodec> codec = format.codec();
        CompressedMembers members(format.codec, 128, 1 << 20, 2048);
        ASSERT_TRUE(members.ready()) << format.name;
        const std::size_t slot = (1 << 20) + 2048 + codec->bound((1 << 20) + 2048);
        const std::size_t total = run_memory + (members.workers() + 2) * slot + (members.workers() + 1) * codec->memory();
        EXPECT_LE(total, codec->memory_limit()) << format.name << ": " << members.workers() << " workers";
        EXPECT_GT(total + slot + codec->memory(), codec->memory_limit()) << format.name << ": room for another";
        EXPECT_GE(members.workers(), 15U) << format.name;
    }
}

// A ustar archive of the entries, each a name, a type ('0' a file, '5' a
// folder, '2' a link) and data, as tar writes it.
struct TarEntry {
    std::string name;
    char type;
    std::string data;
};

// `value` in octal, `digits` wide, with leading zeros, as tar's numbers are.
std::string octal(std::size_t value, std::size_t digits) {
    char text[24];
    const std::string number(text, std::to_chars(text, text + sizeof text, value, 8).ptr);
    return std::string(digits - number.size(), '0') + number;
}

std::string tar_header(const TarEntry& entry) {
    std::string header(tar_block_size, '\0');
    const auto put = [&](std::size_t at, std::string_view field) { header.replace(at, field.size(), field); };
    put(0, entry.name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, octal(entry.data.size(), 11));
    put(136, "00000000000");
    put(148, "        ");
    header[156] = entry.type;
    put(257, std::string_view("ustar\0" "00", 8));
    unsigned sum = 0;
    for (const char byte : header) sum += static_cast<unsigned char>(byte);
    put(148, octal(sum, 6));
    header[154] = '\0';
    return header;
}

std::string tar(const std::vector<TarEntry>& entries) {
    std::string archive;
    for (const TarEntry& entry : entries) {
        archive += tar_header(entry) + entry.data;
        archive.append((tar_block_size - entry.data.size() % tar_block_size) % tar_block_size, '\0');
    }
    return archive + std::string(2 * tar_block_size, '\0');
}

TEST(TarArchive, IsToldByItsFirstBlock) {
    const std::string header = tar_header({"a.log", '0', ""});
    std::string wrong_sum = header;
    wrong_sum[0] = 'b';
    std::string no_magic = header;  // damage in the magic: the numbers still tell it
    no_magic[258] = 'Z';
    std::string v7 = tar_header({"a.log", '0', ""});
    v7.replace(257, 8, 8, '\0');
    const std::string log(600, 'x');
    std::string numbers_in_a_log(600, 'x');  // digits where a header's numbers are, but no NUL or space ends them
    numbers_in_a_log.replace(100, 56, 56, '7');
    const std::string zeros_then_log = std::string(4096, '\0') + log;  // a log that a copy and truncate left sparse
    const struct {
        std::string bytes;
        bool ended;
        bool is_tar;
    } cases[] = {
        {header, false, true},
        {wrong_sum, false, true},  // told a tar, then refused as damaged
        {no_magic, false, true},
        {v7, false, true},
        {log, false, false},
        {numbers_in_a_log, false, false},
        {zeros_then_log, false, false},
        {header.substr(0, 300), true, true},    // cut short inside its first header
        {header.substr(0, 300), false, false},  // a short read, not its end
        {header.substr(0, 200), true, true},    // its name and numbers, cut (a compress stream decodes so)
        {header.substr(0, 20), true, true},
        {header.substr(0, 200), false, false},
        {std::string("a short log\n\0", 13), true, false},
        {std::string(10240, '\0'), true, true},  // an empty archive
        {std::string(20480, '\0'), true, true},  // one of blocking factor 40
        {std::string(1024, '\0'), true, true},
        {std::string(TextStart::most_looked_at, '\0'), false, false},  // zeros that go on
        {std::string(511, '\0'), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_tar_archive(c.bytes, c.ended), c.is_tar) << c.bytes.size() << (c.ended ? " ended" : "");
    }
}

// Zeros are looked through to their end, only their count kept: an empty
// tar of any blocking factor ends there; before text (a log that a copy
// and truncate left sparse), they come back ahead of it, through reads of
// any size.
TEST(TarArchive, ZerosLookedThroughComeBackAndTheLookLeavesThePath) {
    for (const std::size_t zeros : {std::size_t{512}, std::size_t{30000}, std::size_t{262144}}) {
        for (const std::string& after : {std::string(), std::string("a log line\n")}) {
            for (const std::size_t step : {std::size_t{1000}, std::size_t{65536}}) {
                SCOPED_TRACE(::testing::Message() << zeros << " " << after.size() << " " << step);
                const std::string text = std::string(zeros, '\0') + after;
                MemoryBytes file(text, step, false);
                TextStart start(file);
                ASSERT_EQ(start.look(tar_block_size), 0);
                ASSERT_EQ(start.look_through_zeros(), 0);
                EXPECT_EQ(start.ended() && start.looked_at().find_first_not_of('\0') == std::string_view::npos, after.empty());
                // Read as the passes read, the look-ahead leaves the path
                // once its bytes are given.
                std::string back;
                char block[777];
                ByteSource* reader = &start;
                for (ssize_t count; (count = reader->read(block, sizeof block)) > 0; reader = &reader->reader()) {
                    back.append(block, static_cast<std::size_t>(count));
                }
                EXPECT_EQ(back, text);
                EXPECT_EQ(reader, &file);
            }
        }
    }
}

std::unique_ptr<ByteSource> tar_of(ByteSource& text) {
    Failure failure;
    std::unique_ptr<ByteSource> source = tar_source(text, 1, choose_entry_source, failure);
    EXPECT_FALSE(failure) << failure.reason();
    return source;
}

// Each file's text ends as an input's does: at its end or its first Ctrl-Z,
// its last record given a LF unless it has one or ended at its most
// characters (CRs not counted). Entries that are not files give nothing.
TEST(TarArchive, GivesEachFileEndedThroughReadsOfAnySize) {
    const std::string longest(max_record_length, 'x');
    const std::string archive = tar({{"a.log", '0', "a\nb"},
                                     {"folder/", '5', ""},
                                     {"c.log", '0', "c\x1a junk after the mark\n"},
                                     {"empty.log", '0', ""},
                                     {"link.log", '2', ""},
                                     {"long.log", '0', longest},
                                     {"cr.log", '0', "d\r\n\r"},
                                     {"crs.log", '0', "e\r\r"},
                                     {"f.log", '0', "f\n"}});
    const std::string text = "a\nb\nc\n" + longest + "d\r\n\re\r\r\nf\n";
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        for (const bool interrupt : {false, true}) {
            for (const std::size_t read_size : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
                SCOPED_TRACE(::testing::Message() << step << " " << interrupt << " " << read_size);
                const Decoded decoded = decode(tar_of, archive, step, interrupt, read_size);
                EXPECT_EQ(decoded.text, text);
                EXPECT_EQ(decoded.error, 0);
            }
        }
    }
}

// Damage names the file it is in, or the one before the header it cuts.
TEST(TarArchive, DamageNamesTheFile) {
    const std::string archive = tar({{"a.log", '0', std::string(2000, 'a') + "\n"}, {"b.log", '0', "b\n"}});
    const Decoded in_a_file = decode(tar_of, archive.substr(0, 1500), 4096, false, 4096);
    EXPECT_EQ(in_a_file.text, std::string(988, 'a'));
    EXPECT_EQ(in_a_file.error, EIO);
    EXPECT_EQ(in_a_file.damage, "unexpected end of the tar archive at byte 1500, in a.log");
    const Decoded in_a_header = decode(tar_of, archive.substr(0, 2560 + 100), 4096, false, 4096);
    EXPECT_EQ(in_a_header.text, std::string(2000, 'a') + "\n");
    EXPECT_EQ(in_a_header.damage, "unexpected end of the tar archive at byte 2660, after a.log");
}

}  // namespace
}  // namespace plovex
