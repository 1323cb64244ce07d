// libFuzzer target: the output sink. The lines the input makes are given
// to a sink in runs and cuts the input chooses (held where they stand, or
// copied line by line into the room it reserves, with flushes between),
// written plain or in each compressed format, on no worker or on every
// CPU, through writes that take a part at a time, are interrupted once, or
// fail for good after some bytes. The file the sink leaves, cut to its
// whole lines, is read back (decoded, when compressed) and must be the
// lines given: all of them when no write failed, else the lines before
// the failure, whole, and a file every reader of its format takes whole.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/format_table.hpp"
#include "fuzz/memory_calls.hpp"
#include "input/compressed_source.hpp"
#include "input/file_bytes.hpp"
#include "output/output_sink.hpp"
#include "test_files.hpp"

namespace {

using namespace plovex;
using namespace plovex::fuzzing;

constexpr std::size_t line_room = 200;
constexpr const char* names[] = {"out.clf", "out.clf.gz", "out.clf.zst", "out.clf.xz", "out.clf.bz2"};

// The faults of the writes: at most `most_per_write` bytes a write (0:
// all), one EINTR at the write numbered `interrupted_at` (0: none), and a
// failure (ENOSPC) once `fail_after` bytes are out (0: none).
std::size_t most_per_write = 0;
std::size_t interrupted_at = 0;
std::size_t fail_after = 0;
std::size_t writes_made = 0;
std::size_t bytes_out = 0;

ssize_t faulty_write(int fd, const void* buffer, std::size_t size) {
    if (++writes_made == interrupted_at) {
        errno = EINTR;
        return -1;
    }
    std::size_t count = most_per_write != 0 ? std::min(size, most_per_write) : size;
    if (fail_after != 0) {
        if (bytes_out >= fail_after) {
            errno = ENOSPC;
            return -1;
        }
        count = std::min(count, fail_after - bytes_out);
    }
    const ssize_t written = write_file(fd, buffer, count);
    if (written > 0) bytes_out += static_cast<std::size_t>(written);
    return written;
}

// Lines of at most line_room bytes, each ending in LF, made of the bytes
// given (a LF in them ends a line; a line ended by none is given one),
// repeated `times` times.
std::string lines_of(std::string_view bytes, std::size_t times) {
    std::string one;
    std::size_t length = 0;
    for (const char c : bytes) {
        one += c;
        length = c == '\n' ? 0 : length + 1;
        if (length == line_room - 1) {
            one += '\n';
            length = 0;
        }
    }
    if (!one.empty() && one.back() != '\n') one += '\n';
    std::string lines;
    for (std::size_t i = 0; i < times; ++i) lines += one;
    return lines;
}

// A small generator of the run sizes, seeded by the input.
struct Choices {
    std::uint32_t state;
    std::uint32_t next(std::uint32_t bound) noexcept {
        state = state * 1664525 + 1013904223;
        return bound == 0 ? 0 : (state >> 8) % bound;
    }
};

// Gives `lines` to the sink: runs of whole lines put where they stand, or
// lines copied one by one into reserved room, and flushes between.
void give(OutputSink& sink, std::string_view lines, Choices& choices) {
    while (!lines.empty() && !sink.failed()) {
        std::size_t run = 0;
        for (std::uint32_t count = choices.next(40) + 1; count > 0 && run < lines.size(); --count) {
            run = lines.find('\n', run) + 1;
        }
        const std::string_view piece = lines.substr(0, run);
        switch (choices.next(3)) {
        case 0: (void)sink.put_lines(piece, line_room); break;
        case 1:
            for (std::size_t from = 0; from < piece.size();) {
                const std::size_t end = piece.find('\n', from) + 1;
                char* const room = sink.reserve(line_room);
                sink.commit(std::copy(piece.begin() + static_cast<std::ptrdiff_t>(from),
                                      piece.begin() + static_cast<std::ptrdiff_t>(end), room));
                from = end;
            }
            break;
        default:
            (void)sink.put_lines(piece, line_room);
            (void)sink.flush();
            break;
        }
        lines.remove_prefix(run);
    }
}

// The file's text: its bytes, or what its members decode to; `whole` when
// the decoding met no damage.
std::string text_of(const FileDescriptor& file, bool compressed, bool& whole) {
    whole = true;
    if (!compressed) return testing::file_content(file);
    check(seek_file(file.get(), 0, SEEK_SET) == 0, "the file can be read back");
    FileBytes bytes(file.get());
    const std::unique_ptr<ByteSource> decoded = compressed_source(bytes, InputFormat::text);
    check(decoded != nullptr, "memory for the decoder");
    std::string text;
    char block[65536];
    ssize_t count = 0;
    while ((count = decoded->read(block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(count));
    whole = count == 0;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const std::size_t format = data[0] % std::size(names);
    const bool in_parallel = (data[1] & 1) != 0;
    // gzip and zstd are fast enough to be given more than a buffer, so that
    // the sink flushes and compresses several members.
    const bool large = (data[1] & 2) != 0 && (format == 1 || format == 2);
    most_per_write = (data[2] & 0x80) != 0 ? static_cast<std::size_t>(data[2] & 0x7f) * 97 + 1 : 0;
    interrupted_at = data[3] % 8;
    fail_after = (data[4] & 0x80) != 0 ? static_cast<std::size_t>(data[4] & 0x7f) * 4099 + 1 : 0;
    Choices choices{data[5]};
    const std::string_view bytes(reinterpret_cast<const char*>(data + 6), size - 6);
    const std::string one = lines_of(bytes, 1);
    if (one.empty()) return 0;
    const std::string lines = large ? lines_of(bytes, output_buffer_size / one.size() + 2) : one;

    const FileDescriptor file = testing::memory_file();
    check(file.is_open(), "a file to write");
    const SystemCalls real = system_calls;
    system_calls.write = faulty_write;
    system_calls.writev = testing::write_gathered;
    writes_made = 0;
    bytes_out = 0;
    bool finished = false;
    bool cut = false;
    {
        OutputSink sink(file.get());
        check(sink.has_buffer() && sink.take_format_of(names[format], in_parallel), "memory for the sink");
        if ((data[1] & 4) != 0) sink.take_space_ahead();
        give(sink, lines, choices);
        finished = sink.finish();
        cut = sink.cut_to_whole_lines(false, 0);
        check(finished == !sink.failed(), "a sink that finished has not failed");
    }
    system_calls = real;
    check(cut, "the file is cut to its whole lines");

    bool whole = false;
    const std::string text = text_of(file, format != 0, whole);
    // An empty file is no archive to gzip, xz or bzip2: one cut to no
    // member holds an empty one.
    check(whole && (format == 0 || !testing::file_content(file).empty()), "the file is whole for every reader of its format");
    if (finished) {
        check(text == lines, "a sink that finished wrote every line");
    } else {
        check(fail_after != 0, "only a failed write fails the sink");
        check(lines.compare(0, text.size(), text) == 0, "what is written is the lines before the failure");
        check(text.empty() || text.back() == '\n', "the file ends with a whole line");
    }
    return 0;
}
