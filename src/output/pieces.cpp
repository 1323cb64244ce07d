#include "output/pieces.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/interrupt.hpp"
#include "platform/os.hpp"
#include "platform/system_calls.hpp"

namespace plovex {
namespace {

// A second stop signal is looked for after each step of a copy.
constexpr std::size_t copy_step = std::size_t{64} << 20;
constexpr std::size_t read_step = std::size_t{1} << 20;

// The file system cannot copy between these two: they are read and written.
bool copy_refused(int error) noexcept {
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EBADF || error == EOPNOTSUPP;
}

// Every byte of [bytes, bytes + length) written to `to`, counted in
// `written`: 0, or errno.
int write_whole(int to, const char* bytes, std::size_t length, std::uint64_t& written) noexcept {
    while (length > 0) {
        const ssize_t count =
            retry_interrupted(GiveUp::on_second_interrupt, [&] { return system_calls.write(to, bytes, length); });
        if (count <= 0) return count == 0 ? EIO : errno;
        bytes += count;
        length -= static_cast<std::size_t>(count);
        written += static_cast<std::uint64_t>(count);
    }
    return 0;
}

}  // namespace

bool Pieces::add(std::uint64_t time, std::uint64_t offset, std::uint64_t length) noexcept {
    try {
        pieces_.push_back({time, offset, length});
        length_ += length;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void Pieces::place_by_members(const std::vector<std::uint64_t>& ends) noexcept {
    length_ = 0;
    for (Piece& piece : pieces_) {
        const std::uint64_t start = piece.offset == 0 ? 0 : ends[piece.offset - 1];
        piece.length = ends[piece.offset + piece.length - 1] - start;
        piece.offset = start;
        length_ += piece.length;
    }
}

// A run of pieces that stand one after another in the scratch file (a
// tar stored in time order gives one) is copied in steps as large as they
// make, the pieces counted as they are passed.
Failure Pieces::join(int from, int to, std::uint64_t& joined, std::uint64_t& written) {
    std::stable_sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.time < b.time; });
    joined = 0;
    written = 0;
    bool copying = true;
    Memory buffer;
    for (std::size_t next = 0; next < pieces_.size();) {
        const std::uint64_t start = pieces_[next].offset;
        std::uint64_t length = 0;
        std::size_t end = next;
        for (; end < pieces_.size() && pieces_[end].offset == start + length; ++end) length += pieces_[end].length;
        std::uint64_t piece_end = pieces_[next].length;  // of the piece being joined, from the run's start
        for (std::uint64_t done = 0; done < length;) {
            if (interrupt_repeated() || (done == 0 && interrupt_signal() != 0)) return Failure::of_errno(EINTR);
            const auto at = static_cast<off_t>(start + done);
            // Once asked to stop, no step goes past the piece being joined.
            const std::uint64_t left = (interrupt_signal() != 0 ? piece_end : length) - done;
            ssize_t count = -1;
            if (copying) {
                const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, copy_step));
                count = retry_interrupted(GiveUp::on_second_interrupt,
                                          [&] { return copy_file_part(from, at, to, wanted); });
                if (count < 0 && !copy_refused(errno)) return Failure::of_errno(errno);
                copying = count >= 0;
            }
            if (!copying) {
                if (buffer == nullptr && (buffer = allocate(read_step)) == nullptr) return Failure::of_errno(ENOMEM);
                const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, read_step));
                count = retry_interrupted(GiveUp::on_second_interrupt,
                                          [&] { return read_at(from, buffer.get(), wanted, at); });
                if (count < 0) return Failure::of_errno(errno);
                if (count > 0) {
                    if (const int error = write_whole(to, buffer.get(), static_cast<std::size_t>(count), written)) {
                        return Failure::of_errno(error);
                    }
                }
            } else if (count > 0) {
                written += static_cast<std::uint64_t>(count);
            }
            // The scratch file shorter than its pieces.
            if (count == 0) return Failure::of_errno(EIO);
            done += static_cast<std::uint64_t>(count);
            while (next < end && done >= piece_end) {
                joined += pieces_[next++].length;
                if (next < end) piece_end += pieces_[next].length;
                if (next < end && done == piece_end - pieces_[next].length && interrupt_signal() != 0) {
                    return Failure::of_errno(EINTR);
                }
            }
        }
        next = end;
    }
    return {};
}

}  // namespace plovex
