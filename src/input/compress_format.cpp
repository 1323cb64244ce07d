/*
 * Decodes compress data to one stream of text by giving libarchive the compress filter and the raw
 * format. The factory builds the source, then start() opens the handle and steps to its entry,
 * which must succeed before read() draws from it. A failed read of the input is told from bad data
 * by the error kept in reading_.
 */
#include "input/compress_format.hpp"

#include <cerrno>
#include <new>
#include <utility>

#include "input/libarchive_library.hpp"

namespace plovex {
namespace {

// The header alone, as compress writes an empty file: libarchive takes it
// for data cut short.
constexpr std::size_t header_size = 3;

class CompressSource final : public ByteSource {
public:
    explicit CompressSource(TextStart& file) noexcept : empty_(file.ended() && file.looked_at().size() == header_size) {
        reading_.text = &file;
    }

    // The data ready to read, or why it is not: a read failed, or the data
    // cannot be read.
    Failure start() {
        // Success without a handle: read() tests empty_ before it touches reader_, which stays
        // null here.
        if (empty_) return {};
        if (reading_.block == nullptr) return Failure::of_errno(ENOMEM);
        const LibArchive& library = *libarchive();
        reader_.reset(library.read_new());
        if (reader_ == nullptr) return Failure::of_errno(ENOMEM);
        library.support_filter_compress(reader_.get());
        library.support_format_raw(reader_.get());
        archive_entry* entry = nullptr;
        if (!open_reading(reader_.get(), reading_, false) || library.next_header(reader_.get(), &entry) != ARCHIVE_OK) {
            if (reading_.error != 0) return reading_.text->failure_of(reading_.error);
            return Failure::because({"cannot read the compress data"}, EINVAL);
        }
        return {};
    }

    ssize_t read(char* to, std::size_t size) override {
        if (empty_) return 0;
        const la_ssize_t count = libarchive()->read_data(reader_.get(), to, size);
        if (count >= 0) return count;
        if (reading_.error != 0) {
            // Taken and cleared, so that an old error is not reported again when a later call
            // fails for damaged data.
            errno = std::exchange(reading_.error, 0);
            return -1;
        }
        const char* const reason = libarchive()->error_string(reader_.get());
        // Filter -1 is the one nearest the input, so the place noted counts compressed bytes, not
        // text.
        note_damage(reason != nullptr ? reason : "corrupt data",
                    static_cast<std::uint64_t>(libarchive()->filter_bytes(reader_.get(), -1)));
        errno = EIO;
        return -1;
    }

private:
    bool empty_;
    // Declared before reader_, so destroyed after it: the handle never outlives the state it was
    // opened over.
    ArchiveReading reading_;
    Archive reader_;
};

}  // namespace

std::unique_ptr<ByteSource> compress_source(TextStart& file, Failure& failure) {
    if (libarchive_missing(failure, "compress data")) return nullptr;
    std::unique_ptr<CompressSource> source(new (std::nothrow) CompressSource(file));
    failure = source == nullptr ? Failure::of_errno(ENOMEM) : source->start();
    if (failure) return nullptr;
    return source;
}

}  // namespace plovex
