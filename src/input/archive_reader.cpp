#include "input/archive_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/fixed_text.hpp"
#include "input/libarchive_library.hpp"
#include "text/shown_name.hpp"
#include "text/source_record.hpp"

namespace plovex {
namespace {

constexpr std::string_view directory_mismatch = "the zip central directory does not list the files read";

enum class Kind { tar, zip };

enum class ZipReader { seekable, streamable };

// A tar in its own file passes over data by seeking.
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
    const bool seekable = kind == Kind::tar ? reading.file != nullptr : zip_reader == ZipReader::seekable;
    if (!open_reading(reader.get(), reading, seekable)) return nullptr;
    return reader;
}

class ArchiveEntries;

// The bytes of the entry being read, as they stand in the archive: what
// the entry's own format is told from.
class EntryBytes final : public ByteSource {
public:
    explicit EntryBytes(ArchiveEntries& archive) noexcept : archive_(archive) {}
    ssize_t read(char* to, std::size_t size) override;
    std::string_view damage() const noexcept override;
    std::uint64_t size_told() const noexcept override;

private:
    ArchiveEntries& archive_;
};

class ArchiveEntries final : public ArchiveFiles {
public:
    ArchiveEntries(Kind kind, unsigned depth, ChooseEntrySource choose) noexcept
        : kind_(kind), depth_(depth), choose_(choose) {}
    ~ArchiveEntries() override { close_entry(); }
    ArchiveEntries(const ArchiveEntries&) = delete;
    ArchiveEntries& operator=(const ArchiveEntries&) = delete;

    ArchiveReading& reading() noexcept { return reading_; }

    // A zip file whose directory lists its files in the order they stand
    // is read in that order, by their own headers, the directory read
    // beside them record by record: memory stays flat however many files
    // it holds. False when it cannot be read so.
    bool read_by_directory(FileBytes& file, const ZipEnd& end) {
        directory_.emplace(file, end);
        std::uint64_t first = 0;
        if (!directory_->in_file_order(first)) {
            directory_.reset();
            return false;
        }
        first_file_ = first;
        directory_end_ = end.directory_at;
        reading_.start = static_cast<off_t>(first);
        return true;
    }
    std::uint64_t entry_size_told() const noexcept { return size_ == no_size ? 0 : size_; }
    bool opened() const noexcept { return reader_ != nullptr; }
    const char* kind_name() const noexcept { return kind_ == Kind::tar ? "tar" : "zip"; }

    // The reader open at the first regular file, its first bytes looked
    // at, or why it is not: no memory, a failed read, or a refusal (the
    // archive cannot be opened, opened() false, or its first file cannot
    // be read, as its damage says).
    Failure start(ZipReader zip_reader) {
        if (reading_.block == nullptr) return Failure::of_errno(ENOMEM);
        const bool in_order = kind_ == Kind::zip && zip_reader == ZipReader::streamable;
        checked_in_order_ = in_order && !looked_at_whole_;
        if (checked_in_order_ && reading_.previous == nullptr && !reading_.keep_previous()) return Failure::of_errno(ENOMEM);
        reading_.pad_end = in_order;
        tally_ = {};
        reader_ = open_reader(reading_, kind_, zip_reader);
        if (reader_ == nullptr) {
            if (reading_.error != 0) return read_failure();
            return Failure::because({"cannot read the ", kind_name(), " archive"}, EINVAL);
        }
        next_entry();
        if (state_ != State::failed) return {};
        return failure_of(error_);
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
                if (stop_at_file_ends_) return 0;
                next_entry();
                break;
            case State::in_entry: {
                const ssize_t count = entry_.text->read(to, size);
                entry_.text = &entry_.text->reader();
                if (count > 0) {
                    if (const std::size_t given = give(to, static_cast<std::size_t>(count))) return static_cast<ssize_t>(given);
                } else if (count == 0 && stop_at_file_ends_ && entry_.archive) {
                    inner_file_ended_ = true;  // the archive inside goes on by next_file()
                    return 0;
                } else if (count == 0) {
                    end_entry();
                } else if (errno == EINTR && state_ != State::failed) {
                    return -1;  // read again
                } else {
                    fail_from_entry(errno);
                }
                break;
            }
            }
        }
    }

    std::uint64_t files_begun() const noexcept override {
        return files_ + (entry_.archive ? entry_.archive->files_begun() : 0);
    }
    std::string_view file_name() const noexcept override {
        return entry_.archive ? entry_.archive->file_name() : std::string_view(name_);
    }

    void stop_at_file_ends() noexcept override {
        stop_at_file_ends_ = true;
        if (entry_.archive) entry_.archive->stop_at_file_ends();
    }
    bool next_file() override {
        if (state_ == State::in_entry && inner_file_ended_) {
            inner_file_ended_ = false;
            if (entry_.archive->next_file()) return true;
            end_entry();
        }
        if (state_ != State::between || line_end_owed_) return state_ != State::finished;
        next_entry();
        return state_ != State::finished;
    }

    off_t archive_start() const noexcept override { return reading_.start; }
    std::uint64_t header_at() const noexcept override { return header_at_; }
    std::uint64_t end_of_file_before() const noexcept override { return end_of_file_before_; }
    std::uint64_t end_of_files() const noexcept override { return end_of_files_; }
    bool file_is_no_archive() const noexcept override { return state_ == State::in_entry && entry_.archive == nullptr; }
    void pass_file() noexcept override {
        close_entry();
        open_record_.close();
        line_end_owed_ = false;
        rest_unread_ = false;
        data_left_ = 0;
        hole_left_ = 0;
        if (state_ == State::in_entry) state_ = State::between;
    }
    // The archive starts at byte `start` of its own file.
    void read_file(FileBytes& file, off_t start) noexcept {
        reading_.text = &file;
        reading_.file = &file;
        reading_.start = start;
    }
    // The bytes are a zip's whose headers and directory were held against
    // each other once: not again.
    void read_looked_at_whole() noexcept { looked_at_whole_ = true; }

    // The archive's text ends at its end: the data that holds that end is
    // checked to its own.
    int verify_rest() override {
        if (state_ == State::failed) {
            errno = error_;
            return -1;
        }
        return reading_.text != nullptr ? reading_.text->verify_rest() : 0;
    }

    // The entry's next bytes as stored, a sparse file's holes as zeros: 0
    // at its end, or -1 with errno.
    ssize_t read_entry(char* to, std::size_t size) {
        for (;;) {
            if (hole_left_ > 0) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, hole_left_));
                std::memset(to, 0, count);
                hole_left_ -= count;
                return static_cast<ssize_t>(count);
            }
            if (data_left_ > 0) {
                const std::size_t count = std::min(size, data_left_);
                std::memcpy(to, data_, count);
                data_ += count;
                data_left_ -= count;
                return static_cast<ssize_t>(count);
            }
            if (state_ == State::failed) {
                errno = error_;
                return -1;
            }
            if (data_ended_) return 0;
            next_block();
        }
    }

private:
    enum class State { between, in_entry, finished, failed };

    void next_entry() {
        const LibArchive& library = *libarchive();
        if (rest_unread_ && !read_rest()) return;
        close_entry();
        if (failed_after_data_) return fail_from_library();
        for (bool first_header = true;; first_header = false) {
            archive_entry* entry = nullptr;
            const int result = library.next_header(reader_.get(), &entry);
            const auto header_at = static_cast<std::uint64_t>(library.header_position(reader_.get()));
            if (first_header) end_of_file_before_ = header_at;
            if (result == ARCHIVE_EOF) {
                end_of_files_ = header_at;
                if (checked_in_order_) return check_directory();
                state_ = State::finished;
                return;
            }
            // A header that does not check is damage, not a file to pass over.
            if (result != ARCHIVE_OK && !(result == ARCHIVE_WARN && names_only_unconverted())) return fail_from_library();
            header_at_ = header_at;
            bool listed_regular = true;
            if (checked_in_order_ && !header_in_place(listed_regular)) return;
            const char* const path = library.entry_pathname(entry);
            const std::string_view name = path != nullptr ? path : "";
            if (!listed_regular || library.entry_filetype(entry) != AE_IFREG || library.entry_hardlink(entry) != nullptr ||
                (kind_ == Kind::zip && name.starts_with("__MACOSX/"))) {
                continue;
            }
            // The one allocation the reading makes itself: a name of any length.
            try {
                name_.assign(name);
            } catch (const std::bad_alloc&) {
                state_ = State::failed;
                error_ = ENOMEM;
                return;
            }
            state_ = State::in_entry;
            if (library.entry_is_encrypted(entry) != 0) return fail("cannot read an encrypted entry");
            written_ = 0;
            size_ = library.entry_size_is_set(entry) != 0 ? static_cast<std::uint64_t>(library.entry_size(entry)) : no_size;
            // An empty file has no data to decode: libarchive fails on an
            // empty LZMA entry (as Python's zipfile writes it).
            data_ended_ = size_ == 0;
            check_failed_ = false;
            return open_entry();
        }
    }

    // A zip read in order: libarchive finds each file's header by its mark
    // wherever it stands; it must stand where the file before ended. Read
    // from its file, the directory's next record must list it, and says
    // whether it is a regular file (`listed_regular`).
    bool header_in_place(bool& listed_regular) {
        const LibArchive& library = *libarchive();
        const auto header_at = static_cast<std::uint64_t>(library.header_position(reader_.get()));
        const auto header_end = static_cast<std::uint64_t>(library.filter_bytes(reader_.get(), -1));
        std::uint64_t name_hash = 0;
        if (!zip_header_in_place(reading_, header_at, header_end, tally_, name_hash)) {
            fail_at("damaged zip file header", header_at);
            return false;
        }
        if (!directory_) return true;
        DirectoryFile listed;
        const ZipDirectory::Next next = directory_->next(listed);
        if (next == ZipDirectory::Next::cut) {
            // The file cut while it was read says so; else the directory is short.
            const Failure cut = reading_.text->failure_of(EIO);
            if (cut.has_words()) {
                fail(cut.reason());
            } else {
                fail_at("unexpected end of the zip central directory", static_cast<std::uint64_t>(directory_end_));
            }
            return false;
        }
        if (next == ZipDirectory::Next::end || listed.place - first_file_ != header_at ||
            (name_hash != 0 && listed.name_hash != name_hash)) {
            fail_at(directory_mismatch, header_at + first_file_);
            return false;
        }
        listed_regular = listed.regular;
        return true;
    }

    // At its end, the central directory must be whole and list the files read.
    void check_directory() {
        const auto directory_at = static_cast<std::uint64_t>(libarchive()->header_position(reader_.get()));
        if (directory_) {
            DirectoryFile listed;
            if (directory_->next(listed) != ZipDirectory::Next::end || directory_at + first_file_ != static_cast<std::uint64_t>(directory_end_)) {
                return fail_at(directory_mismatch, directory_at + first_file_);
            }
            state_ = State::finished;
            return;
        }
        const std::string_view fault = zip_directory_fault(reading_, directory_at, tally_);
        if (reading_.error != 0) return fail_from_library();
        if (fault.empty()) {
            state_ = State::finished;
            return;
        }
        fail_at(fault, reading_.ended ? reading_.at : directory_at);
    }

    // libarchive warns of a name in UTF-8 (pax) that the C locale cannot
    // hold: the name's bytes are kept, the header is sound.
    bool names_only_unconverted() const {
        const char* const reason = libarchive()->error_string(reader_.get());
        return reason != nullptr && std::string_view(reason).find(" can't be converted from ") != std::string_view::npos;
    }

    // The entry's text, told by its first bytes as a file's alone.
    void open_entry() {
        entry_ = choose_(entry_bytes_, depth_);
        if (entry_.archive && stop_at_file_ends_) entry_.archive->stop_at_file_ends();
        if (!entry_.archive) ++files_;
        if (!entry_.failure || state_ == State::failed) return;  // a failure of the archive is said already
        if (entry_.failure.has_words()) return fail(entry_.failure.reason());
        state_ = State::failed;
        error_ = entry_.failure.error_number();
    }

    // The sources over the entry's bytes, the last made first undone.
    void close_entry() noexcept {
        if (entry_.archive) files_ += entry_.archive->files_begun();
        entry_.archive.reset();
        entry_.text_start.reset();
        entry_.decoder.reset();
        entry_.file_start.reset();
        entry_.text = nullptr;
    }

    // An entry ended by a Ctrl-Z is read on to its end: the compressed data
    // that holds the mark, and the entry's own CRC, are checked there.
    bool read_rest() {
        rest_unread_ = false;
        state_ = State::in_entry;
        if (retry_interrupted(GiveUp::on_interrupt, [&] { return entry_.text->verify_rest(); }) != 0) {
            fail_from_entry(errno);
            return false;
        }
        while (state_ != State::failed && !data_ended_) {
            data_left_ = 0;
            hole_left_ = 0;
            next_block();
        }
        if (state_ == State::failed) return false;
        state_ = State::between;
        return true;
    }

    // The entry's next block of data; data_ended_ once it ended, and a
    // sparse file's last hole, which libarchive gives by the offset at the
    // end alone, still to give.
    void next_block() {
        if (check_failed_) return fail_from_library();
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int result = libarchive()->read_data_block(reader_.get(), &block, &size, &offset);
        if (result == ARCHIVE_EOF) {
            data_ended_ = true;
            size = 0;
        } else {
            // A wrong CRC is a warning, with the entry's last block: the
            // block is given as gzip -dc would, the failure after it.
            check_failed_ = result == ARCHIVE_WARN;
            if ((result != ARCHIVE_OK && !check_failed_) || (check_failed_ && size == 0)) {
                // Cut in the padding after its whole data, the file ends
                // first, its last record kept; the damage is said after it.
                if (result != ARCHIVE_WARN && size_ != no_size && written_ >= size_) {
                    failed_after_data_ = true;
                    data_ended_ = true;
                    return;
                }
                return fail_from_library();
            }
        }
        const auto at = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0));
        hole_left_ = at > written_ ? at - written_ : 0;
        written_ = std::max(written_, at + size);
        data_ = static_cast<const char*>(block);
        data_left_ = size;
    }

    // The entry's text just read into `to`, up to its first Ctrl-Z.
    std::size_t give(char* to, std::size_t count) {
        bool ended = false;
        count = text_before_end_mark(to, count, ended);
        open_record_.add(to, count);
        if (ended) {
            end_entry();
            rest_unread_ = true;
        }
        return count;
    }

    // The entry's text ends as an input's does: an unfinished last record
    // is given its LF.
    void end_entry() noexcept {
        line_end_owed_ = open_record_.is_open();
        open_record_.close();
        state_ = State::between;
    }

    // The entry's text failed: the archive's own failure, said already, or
    // the damage of the entry's data, or a failed call.
    void fail_from_entry(int error) {
        if (state_ == State::failed) return;
        const Failure failure = entry_.text->failure_of(error);
        if (failure.has_words()) return fail(failure.reason());
        state_ = State::failed;
        error_ = error;
    }

    // Why the archive's bytes could not be read.
    Failure read_failure() const noexcept { return reading_.text->failure_of(reading_.error); }

    // The failure that libarchive reports, or the one under it: the
    // stream's damage as the stream says it, a failed read by its errno,
    // the archive's end met too soon, or the archive's damage.
    void fail_from_library() {
        if (reading_.error != 0) {
            const Failure failure = read_failure();
            if (failure.has_words()) return fail(failure.reason());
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
        fail_at(reason != nullptr ? reason : "damaged archive", reading_.text->place_of(offset));
    }

    void fail_at(std::string_view reason, std::uint64_t offset) { fail(reason, " at byte ", Decimal(offset)); }

    void fail(std::string_view reason, std::string_view at = {}, std::string_view offset = {}) {
        const ShownName shown(name_);
        const std::string_view where = name_.empty() ? "" : state_ == State::in_entry ? ", in " : ", after ";
        char text[note_size];
        put_text(text, sizeof text, {reason, at, offset, where, name_.empty() ? std::string_view() : shown});
        note_damage(text);
        state_ = State::failed;
        error_ = EIO;
    }

    Kind kind_;
    unsigned depth_;  // of the archives around this one, this one counted
    ChooseEntrySource choose_;
    ArchiveReading reading_;
    Archive reader_;
    State state_ = State::between;
    int error_ = 0;  // of the failure that ended the reading
    std::string name_;  // of the entry read, or the last one
    EntryBytes entry_bytes_{*this};
    ChosenSource entry_;  // the entry's text, over entry_bytes_
    const char* data_ = nullptr;
    std::size_t data_left_ = 0;
    std::uint64_t hole_left_ = 0;
    static constexpr std::uint64_t no_size = UINT64_MAX;
    std::uint64_t size_ = no_size;  // of the entry, as its header says
    std::uint64_t written_ = 0;     // of the entry's bytes, holes included
    OpenRecord open_record_;
    bool data_ended_ = false;   // libarchive gave the entry's end
    bool failed_after_data_ = false;  // libarchive failed once the entry's data was whole
    bool checked_in_order_ = false;   // a zip read by its files' own headers
    ZipTally tally_;
    std::optional<ZipDirectory> directory_;  // of a zip file read in order
    std::uint64_t first_file_ = 0;           // the place of its first file in its file
    off_t directory_end_ = 0;                // where its directory stands
    bool line_end_owed_ = false;
    bool rest_unread_ = false;  // of an entry ended by a Ctrl-Z
    bool check_failed_ = false;  // with the block given last
    std::uint64_t files_ = 0;    // begun, those of the archives inside that are closed counted
    std::uint64_t header_at_ = 0;  // of the entry read
    std::uint64_t end_of_file_before_ = 0;
    std::uint64_t end_of_files_ = 0;
    bool looked_at_whole_ = false;
    bool stop_at_file_ends_ = false;
    bool inner_file_ended_ = false;  // a file of the archive inside, while stopping at file ends
};

ssize_t EntryBytes::read(char* to, std::size_t size) { return archive_.read_entry(to, size); }
std::string_view EntryBytes::damage() const noexcept { return archive_.damage(); }
std::uint64_t EntryBytes::size_told() const noexcept { return archive_.entry_size_told(); }

bool is_seekable(int fd) noexcept {
    FileStatus status;
    return file_status(fd, status) == 0 && status.is_regular() && seek_file(fd, 0, SEEK_CUR) >= 0;
}

// The archive's reader started, or nothing with `failure` set.
std::unique_ptr<ByteSource> started(std::unique_ptr<ArchiveEntries> source, const Failure& start_failure, Failure& failure) {
    failure = start_failure;
    if (failure) return nullptr;
    return source;
}

// The reader of its own file, started at its first file and stopping at
// each file's end, or nothing with `failure` set.
std::unique_ptr<ArchiveFiles> started_apart(std::unique_ptr<ArchiveEntries> source, Failure& failure) {
    source->stop_at_file_ends();
    failure = source->start(ZipReader::streamable);
    if (failure) return nullptr;
    return source;
}

std::unique_ptr<ArchiveEntries> new_entries(Kind kind, unsigned depth, ChooseEntrySource choose, Failure& failure) {
    std::unique_ptr<ArchiveEntries> source(new (std::nothrow) ArchiveEntries(kind, depth, choose));
    if (source == nullptr) failure = Failure::of_errno(ENOMEM);
    return source;
}

}  // namespace

std::unique_ptr<ByteSource> tar_source(ByteSource& text, unsigned depth, ChooseEntrySource choose, Failure& failure) {
    if (libarchive_missing(failure, "tar archives")) return nullptr;
    std::unique_ptr<ArchiveEntries> source = new_entries(Kind::tar, depth, choose, failure);
    if (source == nullptr) return nullptr;
    source->reading().text = &text;
    const Failure start_failure = source->start(ZipReader::streamable);
    return started(std::move(source), start_failure, failure);
}

std::unique_ptr<ArchiveFiles> tar_files(FileBytes& file, off_t start, unsigned depth, ChooseEntrySource choose,
                                        Failure& failure) {
    if (libarchive_missing(failure, "tar archives")) return nullptr;
    std::unique_ptr<ArchiveEntries> source = new_entries(Kind::tar, depth, choose, failure);
    if (source == nullptr) return nullptr;
    source->read_file(file, start);
    return started_apart(std::move(source), failure);
}

std::unique_ptr<ArchiveFiles> zip_files(FileBytes& file, const ZipEnd& end, unsigned depth, ChooseEntrySource choose,
                                        Failure& failure) {
    if (libarchive_missing(failure, "zip archives")) return nullptr;
    std::unique_ptr<ArchiveEntries> source = new_entries(Kind::zip, depth, choose, failure);
    if (source == nullptr) return nullptr;
    source->read_file(file, 0);
    if (!source->read_by_directory(file, end)) return nullptr;
    return started_apart(std::move(source), failure);
}

std::unique_ptr<ByteSource> zip_files_source(ByteSource& text, unsigned depth, ChooseEntrySource choose,
                                             Failure& failure) {
    if (libarchive_missing(failure, "zip archives")) return nullptr;
    std::unique_ptr<ArchiveEntries> source = new_entries(Kind::zip, depth, choose, failure);
    if (source == nullptr) return nullptr;
    source->reading().text = &text;
    source->read_looked_at_whole();
    const Failure start_failure = source->start(ZipReader::streamable);
    return started(std::move(source), start_failure, failure);
}

std::unique_ptr<ByteSource> zip_source(TextStart& start, FileBytes* file, const ZipEnd& end, unsigned depth,
                                       ChooseEntrySource choose, Failure& failure) {
    if (libarchive_missing(failure, "zip archives")) return nullptr;
    std::unique_ptr<ArchiveEntries> source = new_entries(Kind::zip, depth, choose, failure);
    if (source == nullptr) return nullptr;
    ArchiveReading& reading = source->reading();
    // Read in order, a zip after a program starts at its first entry.
    const bool after_a_program = !start.looked_at().starts_with("PK");
    if (file == nullptr || !is_seekable(file->fd())) {
        reading.text = &start;
        reading.skip_to_zip_entry = after_a_program;
        const Failure start_failure = source->start(ZipReader::streamable);
        return started(std::move(source), start_failure, failure);
    }
    reading.text = file;
    reading.file = file;
    if (end.kind == ZipEnd::Kind::whole && source->read_by_directory(*file, end)) {
        const Failure start_failure = source->start(ZipReader::streamable);
        return started(std::move(source), start_failure, failure);
    }
    reading.start = seek_file(file->fd(), 0, SEEK_CUR) - static_cast<off_t>(start.looked_at().size());
    Failure start_failure = source->start(ZipReader::seekable);
    // No central directory to read (a zip cut short): read as from a pipe.
    if (start_failure && !source->opened() && reading.error == 0) {
        reading.skip_to_zip_entry = after_a_program;
        start_failure = source->start(ZipReader::streamable);
    }
    return started(std::move(source), start_failure, failure);
}

}  // namespace plovex
