#include "formats/archive_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "text/byte_scan.hpp"
#include "formats/libarchive_library.hpp"
#include "text/shown_name.hpp"
#include "text/source_record.hpp"

namespace plovex {
namespace {

enum class Kind { tar, zip };

enum class ZipReader { seekable, streamable };

Archive open_reader(ArchiveReading& reading, Kind kind, ZipReader zip_reader) {
    const LibArchive& library = *libarchive();
    Archive reader(library.read_new());
    if (reader == nullptr) return nullptr;
    if (kind == Kind::tar) {
        library.support_format_tar(reader.get());
        // Tar archives joined by cat are read to the last, as GNU tar -i does.
        library.set_format_option(reader.get(), "tar", "read_concatenated_archives", "1");
    } else if (zip_reader == ZipReader::seekable) {
        library.support_format_zip_seekable(reader.get());
    } else {
        library.support_format_zip_streamable(reader.get());
    }
    if (!open_reading(reader.get(), reading, zip_reader == ZipReader::seekable)) return nullptr;
    return reader;
}

class ArchiveEntries final : public ByteSource {
public:
    explicit ArchiveEntries(Kind kind) noexcept : kind_(kind) {}

    ArchiveReading& reading() noexcept { return reading_; }
    bool opened() const noexcept { return reader_ != nullptr; }
    const char* kind_name() const noexcept { return kind_ == Kind::tar ? "tar" : "zip"; }

    // The reader open at the first regular file, its first block read: 0,
    // or errno (EINVAL: the archive cannot be read, opened() false, or its
    // first file cannot, as damage() says).
    int start(ZipReader zip_reader) {
        if (reading_.block == nullptr) return ENOMEM;
        reader_ = open_reader(reading_, kind_, zip_reader);
        if (reader_ == nullptr) return reading_.error != 0 ? reading_.error : EINVAL;
        next_entry();
        if (state_ == State::in_entry) (void)next_block();  // given by the first read()
        if (state_ != State::failed) return 0;
        return damage().empty() ? error_ : EINVAL;
    }

    ssize_t read(char* to, std::size_t size) override {
        for (;;) {
            switch (state_) {
            case State::failed: errno = error_; return -1;
            case State::finished: return 0;
            case State::between:
                if (line_end_owed_) {
                    line_end_owed_ = false;
                    *to = '\n';
                    return 1;
                }
                next_entry();
                break;
            case State::in_entry:
                if (data_left_ == 0 && hole_left_ == 0 && !next_block()) break;
                if (const std::size_t given = give(to, size)) return static_cast<ssize_t>(given);
                break;
            }
        }
    }

    // The archive's text ends at its end: the data that holds that end is
    // checked to its own.
    int verify_rest() override {
        if (state_ == State::failed) {
            errno = error_;
            return -1;
        }
        return reading_.text != nullptr ? reading_.text->verify_rest() : 0;
    }

private:
    enum class State { between, in_entry, finished, failed };

    void next_entry() {
        const LibArchive& library = *libarchive();
        // An entry ended by a Ctrl-Z is read on to its end: its CRC is checked there.
        if (rest_unread_) {
            state_ = State::in_entry;
            while (next_block()) {
                data_left_ = 0;
                hole_left_ = 0;
            }
            if (state_ == State::failed) return;
            state_ = State::between;
        }
        for (;;) {
            archive_entry* entry = nullptr;
            const int result = library.next_header(reader_.get(), &entry);
            if (result == ARCHIVE_EOF) {
                state_ = State::finished;
                return;
            }
            if (result < ARCHIVE_WARN) return fail_from_library();
            const char* const path = library.entry_pathname(entry);
            const std::string_view name = path != nullptr ? path : "";
            if (library.entry_filetype(entry) != AE_IFREG || library.entry_hardlink(entry) != nullptr ||
                name.starts_with("__MACOSX/")) {
                continue;
            }
            name_.assign(name);
            state_ = State::in_entry;
            if (library.entry_is_encrypted(entry) != 0) return fail("cannot read an encrypted entry");
            written_ = 0;
            return;
        }
    }

    // The entry's next block of data, or false when it ended or failed.
    bool next_block() {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        if (check_failed_) {
            fail_from_library();
            return false;
        }
        const int result = libarchive()->read_data_block(reader_.get(), &block, &size, &offset);
        if (result == ARCHIVE_EOF) {
            if (!rest_unread_) end_entry();
            rest_unread_ = false;
            return false;
        }
        // A wrong CRC is a warning, with the entry's last block: the block is
        // given as gzip -dc would, the failure after it.
        check_failed_ = result == ARCHIVE_WARN;
        if (result < ARCHIVE_WARN || (check_failed_ && size == 0)) {
            fail_from_library();
            return false;
        }
        // A sparse file's holes are its zeros.
        const auto at = static_cast<std::uint64_t>(offset);
        hole_left_ = at > written_ ? at - written_ : 0;
        written_ = at + size;
        data_ = static_cast<const char*>(block);
        data_left_ = size;
        return true;
    }

    // The entry's next bytes into `to`, up to its first Ctrl-Z.
    std::size_t give(char* to, std::size_t size) {
        std::size_t count = 0;
        if (hole_left_ > 0) {
            count = static_cast<std::size_t>(std::min<std::uint64_t>(size, hole_left_));
            std::memset(to, 0, count);
            hole_left_ -= count;
        } else {
            count = std::min(size, data_left_);
            if (count == 0) return 0;  // a block of no data
            std::memcpy(to, data_, count);
            data_ += count;
            data_left_ -= count;
            if (const char* const mark = find_first_byte(to, end_of_file_mark, count)) {
                count = static_cast<std::size_t>(mark - to);
                count_record_characters(to, count);
                end_entry();
                rest_unread_ = true;
                return count;
            }
        }
        count_record_characters(to, count);
        return count;
    }

    // Keeps record_characters_, the characters since the last record
    // ended, CRs not counted, as the records are cut.
    void count_record_characters(const char* text, std::size_t length) noexcept {
        const char* from = text;
        if (const char* const last_lf = find_last_byte(text, '\n', length)) {
            from = last_lf + 1;
            record_characters_ = 0;
        }
        const char* const end = text + length;
        const auto carriage_returns = static_cast<std::size_t>(std::count(from, end, '\r'));
        record_characters_ =
            (record_characters_ + static_cast<std::size_t>(end - from) - carriage_returns) % max_record_length;
    }

    // The entry's text ends as an input's does: an unfinished last record
    // is given its LF.
    void end_entry() noexcept {
        line_end_owed_ = record_characters_ != 0;
        record_characters_ = 0;
        data_left_ = 0;
        hole_left_ = 0;
        state_ = State::between;
    }

    // The failure that libarchive reports, or the one under it: the
    // stream's damage as the stream says it, a failed read by its errno,
    // the archive's end met too soon, or the archive's damage.
    void fail_from_library() {
        if (reading_.error != 0 && reading_.text != nullptr && !reading_.text->damage().empty()) {
            return fail(reading_.text->damage());
        }
        if (reading_.error != 0) {
            state_ = State::failed;
            error_ = reading_.error;
            return;
        }
        const char* reason = libarchive()->error_string(reader_.get());
        char ended[48];
        if (reading_.ended) {
            put_text(ended, sizeof ended, {"unexpected end of the ", kind_name(), " archive"});
            reason = ended;
        }
        // At the end, the archive's size; else the bytes libarchive took.
        const std::uint64_t offset = reading_.ended ? reading_.at
                                                    : static_cast<std::uint64_t>(libarchive()->filter_bytes(reader_.get(), -1));
        char at[48] = " at byte ";
        const char* const end = std::to_chars(at + 9, at + sizeof at, offset).ptr;
        fail(reason != nullptr ? reason : "damaged archive", {at, static_cast<std::size_t>(end - at)});
    }

    void fail(std::string_view reason, std::string_view at = {}) {
        const ShownName shown(name_);
        const std::string_view where = name_.empty() ? "" : state_ == State::in_entry ? ", in " : ", after ";
        char text[note_size];
        put_text(text, sizeof text, {reason, at, where, name_.empty() ? std::string_view() : shown});
        note_damage(text);
        state_ = State::failed;
        error_ = EIO;
    }

    Kind kind_;
    ArchiveReading reading_;
    Archive reader_;
    State state_ = State::between;
    int error_ = 0;  // of the failure that ended the reading
    std::string name_;  // of the entry read, or the last one
    const char* data_ = nullptr;
    std::size_t data_left_ = 0;
    std::uint64_t hole_left_ = 0;
    std::uint64_t written_ = 0;  // of the entry's bytes, holes included
    std::size_t record_characters_ = 0;
    bool line_end_owed_ = false;
    bool rest_unread_ = false;  // of an entry ended by a Ctrl-Z
    bool check_failed_ = false;  // with the block given last
};

bool is_seekable(int fd) noexcept {
    FileStatus status;
    return file_status(fd, status) == 0 && status.is_regular() && seek_file(fd, 0, SEEK_CUR) >= 0;
}

// The archive's reader started, or nothing with `error` and `refusal` set.
std::unique_ptr<ByteSource> started(std::unique_ptr<ArchiveEntries> source, int start_error, int& error,
                                    char* refusal, std::size_t refusal_size) {
    error = start_error;
    if (error == EINVAL && source->opened()) put_text(refusal, refusal_size, {source->damage()});
    if (error == EINVAL && !source->opened()) put_text(refusal, refusal_size, {"cannot read the ", source->kind_name(), " archive"});
    if (error != 0) return nullptr;
    return source;
}

std::unique_ptr<ArchiveEntries> new_entries(Kind kind, int& error) {
    std::unique_ptr<ArchiveEntries> source(new (std::nothrow) ArchiveEntries(kind));
    if (source == nullptr) error = ENOMEM;
    return source;
}

}  // namespace

std::unique_ptr<ByteSource> tar_source(ByteSource& text, int& error, char* refusal, std::size_t refusal_size) {
    if (libarchive_missing(error, refusal, refusal_size, "tar archives")) return nullptr;
    std::unique_ptr<ArchiveEntries> source = new_entries(Kind::tar, error);
    if (source == nullptr) return nullptr;
    source->reading().text = &text;
    const int start_error = source->start(ZipReader::streamable);
    return started(std::move(source), start_error, error, refusal, refusal_size);
}

std::unique_ptr<ByteSource> zip_source(FileBytes& file, TextStart& start, int& error, char* refusal,
                                       std::size_t refusal_size) {
    if (libarchive_missing(error, refusal, refusal_size, "zip archives")) return nullptr;
    std::unique_ptr<ArchiveEntries> source = new_entries(Kind::zip, error);
    if (source == nullptr) return nullptr;
    ArchiveReading& reading = source->reading();
    if (!is_seekable(file.fd())) {
        reading.text = &start;
        const int start_error = source->start(ZipReader::streamable);
        return started(std::move(source), start_error, error, refusal, refusal_size);
    }
    reading.fd = file.fd();
    reading.start = seek_file(file.fd(), 0, SEEK_CUR) - static_cast<off_t>(start.looked_at().size());
    int start_error = source->start(ZipReader::seekable);
    // No central directory to read (a zip cut short): read as from a pipe.
    if (start_error == EINVAL && !source->opened()) start_error = source->start(ZipReader::streamable);
    return started(std::move(source), start_error, error, refusal, refusal_size);
}

}  // namespace plovex
