// libFuzzer target: compressed input and archives. The bytes after a header
// of three give a text that is compressed in members cut where the header
// says, then damaged as it says (cut short, a byte changed, zeros or
// garbage behind), or they are given as they are behind a format's first
// bytes. Read through the format's decoder in reads of every size, the text
// must come back whole, or as a prefix of itself with the damage named, and
// the conversion of what came back must be the conversion of that text.
// Or the text is cut into files (plain, or each compressed) of a tar (plain
// or compressed) or a zip archive, which may itself be the one file of a
// tar, damaged the same ways: its conversion must be the conversions of
// the files alone one after another, or a prefix of them with a failure.
// Or the bytes, or the text deflated and damaged, are deflate data, whose
// blocks a worker of a large gzip member decodes (from the start, and from
// a block's start with the text before as marks) as the library decodes
// them in order.

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdint>
#include <libdeflate.h>
#include <lzma.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bzip2_format.hpp"
#include "formats/deflate_blocks.hpp"
#include "formats/raw_inflate.hpp"
#include "console/console.hpp"
#include "input/file_bytes.hpp"
#include "formats/gzip_format.hpp"
#include "input/input_formats.hpp"
#include "input/input_stream.hpp"
#include "console/console_stream.hpp"
#include "output/output_sink.hpp"
#include "passes/sequential_pass.hpp"
#include "fuzz/memory_calls.hpp"
#include "formats/xz_format.hpp"
#include "formats/zstd_format.hpp"

namespace {

using namespace plovex;

using namespace plovex::fuzzing;

struct Format {
    MakeCodec codec;
    std::string_view first_bytes;
};
const Format formats[] = {
    {gzip_codec, std::string_view("\x1f\x8b\x08", 3)},  // the flags are the bytes' own: BGZF's, gzip's
    {zstd_codec, std::string_view("\x28\xb5\x2f\xfd", 4)},
    {xz_codec, std::string_view("\xfd"
                                "7zXZ\0",
                                6)},
    {bzip2_codec, std::string_view("BZh91AY&SY", 10)},
};

// One codec of each format for the whole run: making an xz encoder costs
// more than the members it compresses here.
std::string compressed(const Format& format, std::string_view text) {
    static std::unique_ptr<MemberCodec> codecs[std::size(formats)];
    std::unique_ptr<MemberCodec>& codec = codecs[&format - formats];
    if (codec == nullptr) codec = format.codec();
    std::string member(codec->bound(text.size()), '\0');
    member.resize(codec->compress(text.data(), text.size(), member.data()));
    return member;
}

struct Read {
    bool told = false;     // the first bytes told the format
    bool archive = false;  // the text they gave is an archive
    std::string text;
    std::string damage;
    bool failed = false;
};

// liblzma's own decoder on one thread, of concatenated streams: the text
// that the threaded one must give; true when the bytes are whole.
bool decoded_by_one_thread(std::string_view bytes, std::string& text) {
    lzma_stream stream = LZMA_STREAM_INIT;
    check(lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK, "a reference decoder");
    stream.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    stream.avail_in = bytes.size();
    lzma_ret result = LZMA_OK;
    char block[65536];
    while (result == LZMA_OK && text.size() < (std::size_t{1} << 26)) {
        stream.next_out = reinterpret_cast<std::uint8_t*>(block);
        stream.avail_out = sizeof block;
        result = lzma_code(&stream, LZMA_FINISH);
        text.append(block, sizeof block - stream.avail_out);
    }
    lzma_end(&stream);
    return result == LZMA_STREAM_END;
}

// The members of `format` (gzip's or bzip2's streams) decoded one after
// another by the decoder of one member, as zeros between them are skipped:
// the text that members and blocks decoded on workers (bgzip's, gzip's,
// pigz's, bzip2's, lbzip2's and pbzip2's files seed it) must give; true
// when the bytes are whole. `whole_members` is the text of the members
// before the first that is not. (How much of a damaged member ISA-L or
// libbz2 gives before it finds the damage depends on the room it is
// given.)
bool decoded_in_order(MakeDecoder one_member, InputFormat format, std::string_view bytes, std::string& text,
                      std::size_t& whole_members) {
    const std::unique_ptr<MemberDecoder> decoder = one_member();
    check(decoder != nullptr, "a reference decoder");
    const auto* const base = reinterpret_cast<const unsigned char*>(bytes.data());
    // A count taken may be below zero (ISA-L gives back bytes of its bit
    // buffer that an earlier step took): `at` wraps back.
    std::size_t at = 0;
    char block[65536];
    for (;;) {
        while (at < bytes.size() && base[at] == 0) ++at;
        if (at == bytes.size()) return true;
        if (format_of_content(bytes.substr(at, format_mark_size)) != format || !decoder->start()) return false;
        for (;;) {
            std::size_t consumed = 0;
            std::size_t produced = 0;
            const MemberDecoder::Step step =
                decoder->step(base + at, bytes.size() - at, true, block, sizeof block, consumed, produced);
            at += consumed;
            text.append(block, produced);
            if (step == MemberDecoder::Step::member_end) {
                whole_members = text.size();
                break;
            }
            if (step != MemberDecoder::Step::more || (consumed == 0 && produced == 0) ||
                text.size() > (std::size_t{1} << 26)) {
                return false;
            }
        }
    }
}

// What was read of `bytes` is what the members decoded in order give: all
// of it, or, damaged, the whole members before the damage.
void check_as_in_order(MakeDecoder one_member, InputFormat format, std::string_view bytes, const Read& read) {
    std::string reference;
    std::size_t whole_members = 0;
    if (decoded_in_order(one_member, format, bytes, reference, whole_members)) {
        check(!read.failed && read.text == reference, "members decoded on workers give the text of members in order");
    } else if (read.failed) {
        check(std::string_view(read.text).starts_with(std::string_view(reference).substr(0, whole_members)),
              "damaged members decoded on workers give the text of the whole members before the damage");
    }
}

// The most text the deflate data of a run is decoded to.
constexpr std::size_t most_inflated = std::size_t{1} << 20;

// The library's text of raw deflate data, decoded in order from its start;
// true when the stream ended.
bool inflated_by_library(std::string_view data, std::string& text) {
    RawInflate library;
    check(library.ready(), "a reference decoder");
    library.start(0, nullptr, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    char block[65536];
    while (text.size() < most_inflated) {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const RawInflate::Step step = library.step(bytes, left, block, sizeof block, consumed, produced);
        bytes += consumed;
        left -= consumed;
        text.append(block, produced);
        if (step != RawInflate::Step::more) return step == RawInflate::Step::end;
        if (consumed == 0 && produced == 0) return false;
    }
    return false;
}

// Whole blocks decoded as a worker decodes them are the library's text of
// them: from the start; from the start of the block after bit `stop`, the
// text before it given as marks; and from whatever start the block finder
// finds after that bit (a false one may decode to anything, but safely).
void check_deflate_blocks(std::string data, std::uint64_t stop) {
    std::string reference;
    const bool whole = inflated_by_library(data, reference);
    const std::size_t size = data.size();
    data.append(deflate_padding, '\0');
    const DeflateBits bits{reinterpret_cast<const unsigned char*>(data.data()), size};
    std::vector<std::uint16_t> marked(deflate_window + most_inflated + inflate_slack);
    for (std::size_t i = 0; i < deflate_window; ++i) marked[i] = static_cast<std::uint16_t>(256 + i);
    std::uint16_t* const out = marked.data() + deflate_window;
    const Inflated from_start = inflate_marked(bits, 0, ~std::uint64_t{0}, out, most_inflated, 0);
    check(from_start.produced <= reference.size(), "whole blocks give no more than the library");
    for (std::size_t i = 0; i < from_start.produced; ++i) {
        check(out[i] == static_cast<unsigned char>(reference[i]), "whole blocks give the library's text");
    }
    if (from_start.end == Inflated::End::last_block) {
        check(whole && from_start.produced == reference.size(), "a whole stream gives the library's whole text");
    }
    const Inflated first = inflate_marked(bits, 0, stop, out, most_inflated, 0);
    if (first.end == Inflated::End::stopped && first.produced >= deflate_window) {
        const std::string_view before = std::string_view(reference).substr(first.produced - deflate_window, deflate_window);
        const Inflated rest = inflate_marked(bits, first.end_bit, ~std::uint64_t{0}, out, most_inflated, deflate_window);
        check(first.produced + rest.produced <= reference.size(), "blocks from a block's start give no more");
        for (std::size_t i = 0; i < rest.produced; ++i) {
            const char byte = out[i] < 256 ? static_cast<char>(out[i]) : before[out[i] - 256];
            check(byte == reference[first.produced + i], "a block's marks filled in give the library's text");
        }
    }
    const std::uint64_t found = next_block_start(bits, stop, std::uint64_t{size} * 8);
    if (found < std::uint64_t{size} * 8) {
        (void)inflate_marked(bits, found, ~std::uint64_t{0}, out, most_inflated, deflate_window);
    }
}

// The text that the decoder chosen by the first bytes gives, as the passes
// read it.// The text that the decoder chosen by the first bytes gives, as the passes
// read it.
Read read_through_decoder(std::string_view bytes) {
    pending_input = bytes;
    FileBytes file(input_fd);
    const ChosenSource chosen = choose_source(file, false);
    Read read;
    // Damage met at the text's first read refuses the input before a run
    // would open its output.
    if (chosen.failure.has_words() && chosen.decoder != nullptr) {
        read.told = true;
        // A text that starts as a tar may be refused as a tar.
        read.archive = chosen.text_start != nullptr && chosen.text_start->first_read_error() == 0;
        if (read.archive) return read;
        read.failed = true;
        read.damage = chosen.failure.reason();
        check(!read.damage.empty(), "a refusal names its damage");
        return read;
    }
    check(!chosen.failure, "a decoder for every format");
    // A changed first byte makes it text.
    if (chosen.decoder == nullptr) return read;
    read.told = true;
    // A text that is itself a tar is read as one.
    read.archive = chosen.archive != nullptr;
    if (read.archive) return read;
    char block[4096];
    for (;;) {
        const ssize_t count = chosen.text->read(block, sizeof block);
        if (count < 0) read.failed = true;
        if (count <= 0) break;
        read.text.append(block, static_cast<std::size_t>(count));
        check(read.text.size() < (std::size_t{1} << 26), "the text of a small archive is bounded");
    }
    read.damage = chosen.text->damage();
    check(read.failed == !read.damage.empty(), "a failure names its damage");
    return read;
}

// The conversion of `bytes` by the sequential pass: of the text that its
// first bytes tell, or with `as_text`, of the bytes themselves. `archive`
// says whether they told an archive.
std::string converted(std::string_view bytes, bool as_text, Outcome& outcome, bool* archive = nullptr) {
    pending_input = bytes;
    written.clear();
    FileBytes file(input_fd);
    ChosenSource chosen;
    if (!as_text) chosen = choose_source(file, false);
    if (archive != nullptr) *archive = chosen.archive != nullptr;
    if (chosen.failure) {
        outcome = Outcome::read_failed;  // an archive refused before it is read
        return {};
    }
    InputStream in(as_text ? static_cast<ByteSource&>(file) : *chosen.text);
    OutputSink out(output_fd);
    ConsoleStream console(console_fd);
    Progress progress(console);
    outcome = convert_records(in, out, progress, {});
    if (outcome == Outcome::converted && in.verify_rest() == FillResult::failed) outcome = Outcome::read_failed;
    check(out.flush(), "output written");
    return written;
}

la_ssize_t append_to(archive*, void* bytes, const void* buffer, std::size_t size) {
    static_cast<std::string*>(bytes)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
}

// The files of a zip or a tar archive, named log0, log1, ...
std::string archived(const std::vector<std::string>& files, bool zip) {
    std::string bytes;
    archive* writer = archive_write_new();
    check(
        (zip ? archive_write_set_format_zip(writer) : archive_write_set_format_pax_restricted(writer)) == ARCHIVE_OK &&
            archive_write_open2(writer, &bytes, nullptr, append_to, nullptr, nullptr) == ARCHIVE_OK,
        "an archive is written");
    for (std::size_t i = 0; i < files.size(); ++i) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, ("log" + std::to_string(i)).c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(files[i].size()));
        check(archive_write_header(writer, entry) == ARCHIVE_OK, "an entry is written");
        check(archive_write_data(writer, files[i].data(), files[i].size()) == static_cast<la_ssize_t>(files[i].size()),
              "an entry's data is written");
        archive_entry_free(entry);
    }
    check(archive_write_close(writer) == ARCHIVE_OK, "an archive is closed");
    archive_write_free(writer);
    return bytes;
}

// The text cut into the files of an archive, each plain or compressed as
// `format` says (`compressed_files`): a tar compressed as `format` says or
// plain (`plain`), or a zip, or that archive the one file of a tar
// (`nested`); damaged as `damage` says.
struct ArchiveShape {
    bool zip;
    bool plain;
    bool compressed_files;
    bool nested;
};
void check_archive(const Format& format, unsigned damage, ArchiveShape shape, std::string_view text,
                   std::size_t piece) {
    std::vector<std::string> files;
    std::string each_alone;
    // A file alone that is refused, fails or is an archive read in order
    // (a zip, as from a pipe) leaves only a prefix to expect.
    bool only_a_prefix = false;
    for (std::size_t from = 0; from == 0 || from < text.size(); from += piece) {
        const std::string_view piece_text = text.substr(from, piece);
        files.push_back(shape.compressed_files ? compressed(format, piece_text) : std::string(piece_text));
        Outcome outcome = Outcome::converted;
        bool archive = false;
        each_alone += converted(files.back(), false, outcome, &archive);
        only_a_prefix = only_a_prefix || outcome != Outcome::converted || archive;
    }
    std::string bytes = archived(files, shape.zip);
    if (!shape.zip && !shape.plain) bytes = compressed(format, bytes);
    if (shape.nested) bytes = archived({bytes}, false);
    const std::size_t at = text.empty() ? 0 : static_cast<unsigned char>(text[0]) * bytes.size() / 256;
    switch (damage) {
    case 1: bytes.resize(at); break;
    case 2: bytes[at] = static_cast<char>(bytes[at] ^ (text.empty() ? 1 : text.back() | 1)); break;
    case 4: bytes += "garbage"; break;
    default: break;
    }
    Outcome outcome = Outcome::converted;
    const std::string through_archive = converted(bytes, false, outcome);
    if ((damage == 0 || damage == 3 || damage > 4) && !only_a_prefix) {
        check(outcome == Outcome::converted && through_archive == each_alone, "an archive reads as its files alone");
    } else if (damage != 2 && at >= tar_block_size) {
        check(std::string_view(each_alone).starts_with(through_archive), "a damaged archive gives a prefix");
        if (through_archive != each_alone) check(outcome != Outcome::converted, "a prefix ends in a failure");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    use_memory_calls();
    read_size = 1 + std::size_t{data[0]} * 67;
    const Format& format = formats[(data[1] >> 4) % 4];
    const unsigned damage = data[1] & 7;
    const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

    if (damage == 7) {  // the bytes as they are, behind the format's first bytes
        const std::string bytes = std::string(format.first_bytes) + std::string(text);
        const Read read = read_through_decoder(bytes);
        check(read.told, "the first bytes tell the format");
        // xz's blocks decoded on threads (xz -T0's files seed it) give what
        // one thread gives: all of it, or the part before the damage.
        // So do gzip members that tell their size, and bzip2's blocks, each
        // where the one before it ends.
        if (format.codec == gzip_codec && !read.archive) {
            check_as_in_order(gzip_member_decoder, InputFormat::gzip, bytes, read);
        }
        if (format.codec == bzip2_codec && !read.archive) {
            check_as_in_order(bzip2_stream_decoder, InputFormat::bzip2, bytes, read);
        }
        if (format.codec == xz_codec && !read.archive) {
            std::string reference;
            if (decoded_by_one_thread(bytes, reference)) {
                check(!read.failed && read.text == reference, "xz's blocks give one thread's text");
            } else if (read.failed) {
                check(std::string_view(reference).starts_with(read.text), "damaged xz gives a part of one thread's text");
            }
        }
        return 0;
    }
    if (damage == 6 && format.codec == gzip_codec) {  // deflate data: the bytes, or the text deflated
        std::string deflate_data(text);
        if ((data[0] & 1) == 0) {
            libdeflate_compressor* const compressor = libdeflate_alloc_compressor(data[2] % 13);
            deflate_data.resize(libdeflate_deflate_compress_bound(compressor, text.size()));
            deflate_data.resize(
                libdeflate_deflate_compress(compressor, text.data(), text.size(), deflate_data.data(), deflate_data.size()));
            libdeflate_free_compressor(compressor);
            const std::size_t at = text.empty() ? 0 : static_cast<unsigned char>(text[0]) * deflate_data.size() / 256;
            if ((data[0] & 2) != 0) deflate_data.resize(at);
            if ((data[0] & 4) != 0 && at < deflate_data.size()) deflate_data[at] = static_cast<char>(deflate_data[at] ^ 0x21);
        }
        check_deflate_blocks(deflate_data, std::uint64_t{data[0]} * deflate_data.size() / 32);
        return 0;
    }
    // Members (or files) cut every `piece` bytes of text: no more than 64    // Members (or files) cut every `piece` bytes of text: no more than 64
    // compressed ones, or 2048 plain files, so that a run stays short (an
    // xz member costs a millisecond).
    const std::size_t piece = 1 + std::size_t{data[2]} * 13;
    if ((data[1] & 8) != 0) {
        const ArchiveShape shape{(data[1] & 0x40) != 0, (data[1] & 0x80) != 0, (data[0] & 1) != 0, (data[0] & 2) != 0};
        check_archive(format, damage, shape, text, std::max(piece, text.size() / (shape.compressed_files ? 64 : 2048)));
        return 0;
    }
    const std::size_t member_piece = std::max(piece, text.size() / 64);
    std::string bytes;
    for (std::size_t from = 0; from == 0 || from < text.size(); from += member_piece) {
        bytes += compressed(format, text.substr(from, member_piece));
    }
    const std::size_t at = text.empty() ? 0 : static_cast<unsigned char>(text[0]) * bytes.size() / 256;
    switch (damage) {
    case 1: bytes.resize(at); break;
    case 2: bytes[at] = static_cast<char>(bytes[at] ^ (text.empty() ? 1 : text.back() | 1)); break;
    case 3: bytes.append(1 + at % 1000, '\0'); break;
    case 4: bytes += "garbage"; break;
    default: break;
    }
    if (bytes.size() < format_mark_size) return 0;  // too short to be told from text
    const Read read = read_through_decoder(bytes);
    check(read.told || damage == 2, "the first bytes tell the format");
    if (!read.told) return 0;
    if (read.archive) {
        // Read through the members, a tar reads as the same tar alone; but
        // alone, its first bytes may tell another format first (a zip, a
        // program, a compressed file), which a decoded text never is.
        if (format_of_content(text) != InputFormat::text || starts_as_program(text.substr(0, format_mark_size))) {
            return 0;
        }
        Outcome outcome = Outcome::converted;
        Outcome alone_outcome = Outcome::converted;
        const std::string through_decoder = converted(bytes, false, outcome);
        const std::string tar_alone = converted(text, false, alone_outcome);
        if (damage == 0 || damage == 3) {
            check(through_decoder == tar_alone && outcome == alone_outcome, "a compressed tar reads as the tar alone");
        }
        return 0;
    }
    if (damage == 0 || damage == 3) {
        check(read.text == text && !read.failed, "the text of every member comes back");
    } else if (damage == 1) {
        check(text.substr(0, read.text.size()) == read.text, "an archive cut short gives a prefix of its text");
    } else if (damage == 4) {
        check(text.substr(0, read.text.size()) == read.text, "garbage behind the members adds no text");
    }
    // The passes see the text that came back, and only that.
    Outcome outcome = Outcome::converted;
    const std::string through_decoder = converted(bytes, false, outcome);
    // A Ctrl-Z in the text ends it before any damage behind.
    const bool text_ends_first = read.text.find('\x1a') != std::string::npos;
    // Then the member that holds it is checked: sound, it ends the run well.
    if (!text_ends_first)
        check((outcome == Outcome::read_failed) == read.failed, "the pass fails where the reading does");
    if (damage == 0 || damage == 3) check(outcome == Outcome::converted, "sound data converts");
    if (!read.failed) {
        Outcome plain_outcome = Outcome::converted;
        check(through_decoder == converted(read.text, true, plain_outcome),
              "the conversion of the text that came back");
    }
    return 0;
}
