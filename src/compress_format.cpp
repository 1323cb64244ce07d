/*
 * Decodes compress data through libarchive, whose raw format presents the decoded bytes as one
 * entry. Control goes both ways: read() asks libarchive for text, and libarchive calls read_block
 * for more of the file. error_ carries a file failure across the library, so that it is told apart
 * from damaged data. compress_source gives out a source only after start() has succeeded.
 */
#include "compress_format.hpp"

#include <cerrno>
#include <new>
#include <utility>

#include "libarchive_library.hpp"
#include "system_calls.hpp"

namespace plovex {
namespace {

constexpr std::size_t compressed_block_size = 131072;

class CompressSource final : public ByteSource {
public:
    explicit CompressSource(ByteSource& file) noexcept : file_(file) {}

    // The data ready to read: 0, or errno (EINVAL: it cannot be read).
    int start() {
        if (block_ == nullptr) return ENOMEM;
        const LibArchive& library = *libarchive();
        reader_.reset(library.read_new());
        if (reader_ == nullptr) return ENOMEM;
        library.support_filter_compress(reader_.get());
        library.support_format_raw(reader_.get());
        library.set_read_callback(reader_.get(), read_block);
        // The callback finds its source through this pointer, so the object must stay at one
        // address for as long as the reader lives.
        library.set_callback_data(reader_.get(), this);
        archive_entry* entry = nullptr;
        // Both calls may already run read_block: with error_ set the file failed, otherwise the
        // data was not accepted.
        if (library.open1(reader_.get()) != ARCHIVE_OK || library.next_header(reader_.get(), &entry) != ARCHIVE_OK) {
            return error_ != 0 ? error_ : EINVAL;
        }
        return 0;
    }

    ssize_t read(char* to, std::size_t size) override {
        const la_ssize_t count = libarchive()->read_data(reader_.get(), to, size);
        if (count >= 0) return count;
        if (error_ != 0) {
            errno = std::exchange(error_, 0);
            return -1;
        }
        const char* const reason = libarchive()->error_string(reader_.get());
        // Filter -1 is the one next to the file, so the damage is placed in compressed bytes, not
        // in decoded text.
        note_damage(reason != nullptr ? reason : "corrupt data",
                    static_cast<std::uint64_t>(libarchive()->filter_bytes(reader_.get(), -1)));
        errno = EIO;
        return -1;
    }

private:
    // libarchive borrows the block until it asks for the next one; a count of 0 tells it that the
    // file has ended.
    static la_ssize_t read_block(archive* reader, void* data, const void** block) {
        auto& source = *static_cast<CompressSource*>(data);
        *block = source.block_.get();
        const ssize_t count = retry_interrupted(
            GiveUp::on_interrupt, [&] { return source.file_.read(source.block_.get(), compressed_block_size); });
        if (count < 0) {
            source.error_ = errno;
            libarchive()->set_error(reader, errno, "read failed");
        }
        return count;
    }

    ByteSource& file_;
    Memory block_ = allocate(compressed_block_size);
    // Declared after block_ and so destroyed before it, while the bytes the reader may point to
    // still exist.
    Archive reader_;
    int error_ = 0;  // of the file's last failed read
};

}  // namespace

std::unique_ptr<ByteSource> compress_source(ByteSource& file, int& error, char* refusal, std::size_t refusal_size) {
    if (libarchive_missing(error, refusal, refusal_size, "compress data")) return nullptr;
    std::unique_ptr<CompressSource> source(new (std::nothrow) CompressSource(file));
    error = source == nullptr ? ENOMEM : source->start();
    if (error == EINVAL) put_text(refusal, refusal_size, {"cannot read the compress data"});
    if (error != 0) return nullptr;
    return source;
}

}  // namespace plovex
