#pragma once
// In-memory files for feeding and catching the text streams.

#include <filesystem>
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
