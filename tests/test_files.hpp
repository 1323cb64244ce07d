#pragma once
// In-memory files for feeding and catching the text streams.

#include <cstdint>
#include <filesystem>
#include <libdeflate.h>
#include <random>
#include <string>
#include <string_view>

#include "platform/system_calls.hpp"
#include "test_system.hpp"

namespace plovex::testing {

// An anonymous file holding `content`, positioned at its start.
inline FileDescriptor memory_file(std::string_view content = {}) {
    FileDescriptor file(open_anonymous_file());
    if (!file.is_open()) return file;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t count = write_file(file.get(), content.data() + done, content.size() - done);
        if (count <= 0) return FileDescriptor();
        done += static_cast<std::size_t>(count);
    }
    if (seek_file(file.get(), 0, SEEK_SET) != 0) return FileDescriptor();
    return file;
}

// A gathered write made as one write through system_calls.write, for fakes
// that put a write of their own in its place.
inline ssize_t write_gathered(int fd, const iovec* parts, int count) {
    std::string gathered;
    for (int i = 0; i < count; ++i) gathered.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    return system_calls.write(fd, gathered.data(), gathered.size());
}

// A new empty folder among the system's temporary files.
inline std::string new_folder() {
    std::random_device random;
    for (;;) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("plovex-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder)) return folder.generic_string();
    }
}

// Lines of a log with varied fields, which compress as logs do (to a
// fifth or so), the same for the same seed.
inline std::string varied_lines(std::size_t count, std::uint32_t seed) {
    std::string text;
    std::uint32_t state = seed;
    for (std::size_t n = 0; n < count; ++n) {
        state = state * 1103515245 + 12345;
        text += "host" + std::to_string(state >> 20) + " - - [15/Jan/1996:10:" + std::to_string(n % 60) +
                ":30 +0600] \"GET /" + std::to_string(state % 100000) + " HTTP/1.0\" 200 " +
                std::to_string(n % 5000) + "\n";
    }
    return text;
}

// `text` compressed by libdeflate at `level` (0: stored blocks), as raw
// deflate data or as one gzip member.
enum class Deflated { raw, gzip };
inline std::string deflated(std::string_view text, int level, Deflated as) {
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(level);
    const bool gzip = as == Deflated::gzip;
    std::string data(gzip ? libdeflate_gzip_compress_bound(compressor, text.size())
                          : libdeflate_deflate_compress_bound(compressor, text.size()),
                     '\0');
    data.resize(gzip ? libdeflate_gzip_compress(compressor, text.data(), text.size(), data.data(), data.size())
                     : libdeflate_deflate_compress(compressor, text.data(), text.size(), data.data(), data.size()));
    libdeflate_free_compressor(compressor);
    return data;
}

inline std::string repeat(std::string_view text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += text;
    return result;
}

inline std::string file_content(const FileDescriptor& file) {
    std::string content;
    char block[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t count = read_at(file.get(), block, sizeof block, offset);
        if (count <= 0) return content;
        content.append(block, static_cast<std::size_t>(count));
        offset += count;
    }
}

}  // namespace plovex::testing
