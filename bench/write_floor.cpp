// The write floor: writes BYTES bytes of CLF lines into a new OUTFILE from
// one hot buffer of the output's size, taking the space ahead by the
// output's own bounds, reading nothing. No conversion into one file can
// take less time than this.
//
//   write-floor BYTES OUTFILE
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output/output_sink.hpp"

namespace {

using plovex::least_space_ahead;
using plovex::most_space_ahead;
constexpr std::size_t buffer_size = plovex::output_buffer_size;

// "write-floor: CALL NAME: REASON", status 1.
int fail(const char* call, const char* name) {
    std::fprintf(stderr, "write-floor: %s %s: %s\n", call, name, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write-floor BYTES OUTFILE\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const std::uint64_t bytes = std::strtoull(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0') {
        std::fputs("write-floor: BYTES is a count of bytes\n", stderr);
        return 2;
    }
    static const char line[] = "client7 - - [15/Jan/1996:10:20:30 +0600] \"GET /index.html HTTP/1.0\" 200 0\r\n";
    std::vector<char> buffer(buffer_size);
    for (std::size_t at = 0; at < buffer_size; ++at) buffer[at] = line[at % (sizeof line - 1)];

    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("open", argv[2]);
    bool taking_space = true;
    std::uint64_t written = 0;
    std::uint64_t space_taken = 0;
    while (written < bytes) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, bytes - written));
        if (taking_space && written + length > space_taken) {
            const std::uint64_t ahead = std::clamp(written, least_space_ahead, most_space_ahead);
            const std::uint64_t space_end = written + length + ahead;
            if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(space_taken),
                          static_cast<off_t>(space_end - space_taken)) == 0) {
                space_taken = space_end;
            } else {
                taking_space = false;
            }
        }
        std::size_t done = 0;
        while (done < length) {
            const ssize_t result = write(fd, buffer.data() + done, length - done);
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) return fail("write", argv[2]);
            done += static_cast<std::size_t>(result);
        }
        written += length;
    }
    // Give back the space taken past the end, as plovex's final cut does.
    if (space_taken > written && ftruncate(fd, static_cast<off_t>(written)) != 0) return fail("ftruncate", argv[2]);
    if (close(fd) != 0) return fail("close", argv[2]);
    return 0;
}
