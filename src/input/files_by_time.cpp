#include "input/files_by_time.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "input/archive_reader.hpp"
#include "input/file_times.hpp"
#include "platform/system_calls.hpp"

namespace plovex {
namespace {

// Bytes of the archive, from its first byte: a file's headers, its data
// and any entries after it that are not files, up to the next file.
struct Extent {
    std::uint64_t begin;
    std::uint64_t end;
};

struct TimedFile {
    std::uint64_t time;  // of its first record that has one, or no_time
    Extent extent;
};

// The archive's bytes, the extents of its files in the order given: to
// libarchive, an archive of its files in that order.
class ExtentBytes final : public ByteSource {
public:
    ExtentBytes(FileBytes& file, off_t start, std::vector<Extent>&& extents) noexcept
            : file_(file), start_(start), extents_(std::move(extents)) {}

    ssize_t read(char* to, std::size_t size) override {
        for (; current_ < extents_.size(); ++current_, sought_ = false) {
            const Extent& extent = extents_[current_];
            if (!sought_) {
                if (file_.seek(start_ + static_cast<off_t>(extent.begin), SEEK_SET) < 0) return -1;
                sought_ = true;
                at_ = extent.begin;
            }
            if (at_ == extent.end) continue;
            const ssize_t count =
                file_.read(to, static_cast<std::size_t>(std::min<std::uint64_t>(size, extent.end - at_)));
            if (count < 0) return count;
            if (count == 0) {
                note_damage("the archive is shorter than when it was opened");
                errno = EIO;
                return -1;
            }
            at_ += static_cast<std::uint64_t>(count);
            return count;
        }
        return 0;
    }
    // Where an extent ends and the next begins is the end of the first:
    // the end of a file's data, where damage in it is found.
    std::uint64_t place_of(std::uint64_t offset) const noexcept override {
        std::uint64_t given = 0;  // before the extent
        for (const Extent& extent : extents_) {
            const std::uint64_t length = extent.end - extent.begin;
            if (offset <= given + length) return extent.begin + (offset - given);
            given += length;
        }
        return extents_.empty() ? offset : extents_.back().end + (offset - given);
    }
    std::string_view damage() const noexcept override {
        const std::string_view own = ByteSource::damage();
        return own.empty() ? file_.damage() : own;
    }

private:
    FileBytes& file_;
    off_t start_;
    std::vector<Extent> extents_;
    std::size_t current_ = 0;
    bool sought_ = false;
    std::uint64_t at_ = 0;  // in the archive
};

// How the archive's files are read from its bytes in time order.
using OpenFiles = std::unique_ptr<ByteSource> (*)(ByteSource& bytes, unsigned depth, ChooseEntrySource choose,
                                                  Failure& failure);

// The files of the archive read over ExtentBytes, which it owns.
class FilesInTimeOrder final : public ByteSource {
public:
    FilesInTimeOrder(FileBytes& file, off_t start, std::vector<Extent>&& extents) noexcept
            : bytes_(file, start, std::move(extents)) {}
    Failure open(OpenFiles open_files, unsigned depth, ChooseEntrySource choose) {
        Failure failure;
        files_ = open_files(bytes_, depth, choose, failure);
        return failure;
    }

    ssize_t read(char* to, std::size_t size) override { return files_->read(to, size); }
    int verify_rest() override { return files_->verify_rest(); }
    std::string_view damage() const noexcept override { return files_->damage(); }
    std::uint64_t files_begun() const noexcept override { return files_->files_begun(); }
    std::string_view file_name() const noexcept override { return files_->file_name(); }

private:
    ExtentBytes bytes_;
    std::unique_ptr<ByteSource> files_;
};

enum class Look { done, not_so, failed };

// The time of every file of `archive`, read from its first file, and
// where it stands: not_so when one is an archive or the reading fails,
// failed (with `failure`) for no memory or a stop signal.
Look look_at_files(ArchiveFiles& archive, std::vector<TimedFile>& files, Failure& failure) {
    FileTimes times(archive, false);
    constexpr std::size_t buffer_size = 65536;
    const Memory buffer = allocate(buffer_size);
    if (buffer == nullptr) {
        failure = Failure::of_errno(ENOMEM);
        return Look::failed;
    }
    for (;;) {
        if (!archive.file_is_no_archive()) return Look::not_so;
        TimedFile file{no_time, {archive.header_at(), 0}};
        for (;;) {
            const ssize_t count =
                retry_interrupted(GiveUp::on_interrupt, [&] { return times.read(buffer.get(), buffer_size); });
            if (count < 0 && errno == EINTR) {
                failure = Failure::of_errno(EINTR);
                return Look::failed;
            }
            if (count < 0) return Look::not_so;
            if (count == 0) break;
            file.time = times.first_time();
            if (file.time != no_time) break;
        }
        archive.pass_file();
        const bool more = archive.next_file();
        file.extent.end = archive.end_of_file_before();
        try {
            files.push_back(file);
        } catch (const std::bad_alloc&) {
            failure = Failure::of_errno(ENOMEM);
            return Look::failed;
        }
        if (!more) return Look::done;
    }
}

// The files' extents oldest first, those that follow each other in the
// archive made one, then `end`, what ends the archive (a tar's zeros, a
// zip's central directory).
std::vector<Extent> extents_in_time_order(std::vector<TimedFile>& files, const Extent& end) {
    std::stable_sort(files.begin(), files.end(),
                     [](const TimedFile& a, const TimedFile& b) { return a.time < b.time; });
    std::vector<Extent> extents;
    const auto add = [&](const Extent& extent) {
        if (!extents.empty() && extents.back().end == extent.begin) {
            extents.back().end = extent.end;
        } else {
            extents.push_back(extent);
        }
    };
    for (const TimedFile& file : files) add(file.extent);
    add(end);
    return extents;
}

// The files of `archive` (or nothing: none, `not_opened` why) in time order,
// read again by `open_files`; the file put back where it `stood` when they
// cannot be.
std::unique_ptr<ByteSource> in_time_order(FileBytes& file, off_t stood, std::unique_ptr<ArchiveFiles> archive,
                                          const Failure& not_opened, OpenFiles open_files, unsigned depth,
                                          ChooseEntrySource choose, Failure& failure) {
    if (not_opened.error_number() == ENOMEM || not_opened.interrupted()) failure = not_opened;
    std::int64_t size = 0;
    std::vector<TimedFile> files;
    Look look = Look::not_so;
    if (archive != nullptr && file_size(file.fd(), size) == 0 && size >= archive->archive_start()) {
        look = look_at_files(*archive, files, failure);
    }
    std::unique_ptr<FilesInTimeOrder> in_order;
    if (look == Look::done) {
        const off_t start = archive->archive_start();
        const Extent end{archive->end_of_files(), static_cast<std::uint64_t>(size - start)};
        archive.reset();
        try {
            in_order.reset(new FilesInTimeOrder(file, start, extents_in_time_order(files, end)));
            failure = in_order->open(open_files, depth, choose);
        } catch (const std::bad_alloc&) {
            failure = Failure::of_errno(ENOMEM);
        }
        if (failure) in_order.reset();
    }
    if (in_order == nullptr && file.seek(stood, SEEK_SET) < 0 && !failure) failure = Failure::of_errno(errno);
    return in_order;
}

}  // namespace

std::unique_ptr<ByteSource> tar_files_by_time(FileBytes& file, std::size_t looked_at, unsigned depth,
                                              ChooseEntrySource choose, Failure& failure) {
    const off_t stood = file.seek(0, SEEK_CUR);
    const off_t start = stood - static_cast<off_t>(looked_at);
    if (stood < 0 || start < 0) return nullptr;
    Failure not_opened;
    std::unique_ptr<ArchiveFiles> archive = tar_files(file, start, depth, choose, not_opened);
    return in_time_order(file, stood, std::move(archive), not_opened, tar_source, depth, choose, failure);
}

std::unique_ptr<ByteSource> zip_files_by_time(FileBytes& file, const ZipEnd& end, unsigned depth,
                                              ChooseEntrySource choose, Failure& failure) {
    const off_t stood = file.seek(0, SEEK_CUR);
    if (stood < 0) return nullptr;
    Failure not_opened;
    std::unique_ptr<ArchiveFiles> archive = zip_files(file, end, depth, choose, not_opened);
    return in_time_order(file, stood, std::move(archive), not_opened, zip_files_source, depth, choose, failure);
}

}  // namespace plovex
