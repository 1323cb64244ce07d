/*
 * Reads bzip2 data as a ByteSource, including several streams one after another, and compresses
 * single pieces of text with a codec. Bzip2Source supplies the decoding step and leaves the input
 * buffer to CompressedSource: decode() passes the buffered bytes to bzlib, reports how many were
 * used, and starts a fresh decoder when another stream follows.
 */
#include "bzip2_format.hpp"

#include <bzlib.h>
#include <new>

#include "compressed_source.hpp"

namespace plovex {
namespace {

// bzip2's default: blocks of 900 kB.
constexpr int bzip2_block_size = 9;

bool is_bzip2_mark(const unsigned char* bytes) noexcept { return bytes[0] == 'B' && bytes[1] == 'Z' && bytes[2] == 'h'; }

class Bzip2Source final : public CompressedSource {
public:
    explicit Bzip2Source(ByteSource& file) noexcept : CompressedSource(file) {}
    ~Bzip2Source() override {
        if (started_) BZ2_bzDecompressEnd(&stream_);
    }
    bool start() noexcept {
        // Remembered so that the destructor ends only a decoder that was really set up.
        started_ = has_buffer() && BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        return started_;
    }

private:
    Decoded decode(char* to, std::size_t size, std::size_t& produced) override {
        // The next stream is looked for only on the call after a stream's end, so the last text is
        // handed out first.
        if (between_streams_) {
            const Decoded next = next_member(3, is_bzip2_mark);
            if (next == Decoded::ended || failed_read()) return next;
            BZ2_bzDecompressEnd(&stream_);
            // If this fails, started_ is false and the destructor does not end the old decoder a
            // second time.
            started_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
            if (!started_) {
                note_damage("no memory for the bzip2 stream", offset());
                return Decoded::damaged;
            }
            between_streams_ = false;
        }
        for (;;) {
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(next()));
            stream_.avail_in = static_cast<unsigned>(available());
            stream_.next_out = to;
            stream_.avail_out = static_cast<unsigned>(size);
            const int result = BZ2_bzDecompress(&stream_);
            const std::size_t consumed = available() - stream_.avail_in;
            take(consumed);
            produced = size - stream_.avail_out;
            if (result == BZ_STREAM_END) {
                between_streams_ = true;
                return Decoded::more;
            }
            if (result != BZ_OK) {
                note_damage("corrupt data in the bzip2 stream", member_start());
                return Decoded::damaged;
            }
            if (produced > 0) return Decoded::more;
            // bzip2 gathers a whole block before it gives text, so input used without output is
            // normal and the loop goes on.
            if (consumed > 0) continue;
            if (input_ended()) {
                note_damage("unexpected end of the compressed data", offset());
                return Decoded::damaged;
            }
            if (!ensure(1)) return Decoded::more;
        }
    }

    bz_stream stream_{};
    bool started_ = false;
    bool between_streams_ = false;
};

class Bzip2Codec final : public MemberCodec {
public:
    // bzip2's own bound: 1% and 600 bytes over the text.
    std::size_t bound(std::size_t length) const noexcept override { return length + length / 100 + 600; }
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        // Goes in as the room in `to`, which must hold bound(length) bytes, and comes out as the
        // compressed length. For 900000 bytes the room is 900000 + 9000 + 600 = 909600.
        auto size = static_cast<unsigned>(bound(length));
        const int result = BZ2_bzBuffToBuffCompress(to, &size, const_cast<char*>(text), static_cast<unsigned>(length),
                                                    bzip2_block_size, 0, 0);
        // 0 can stand for failure because even an empty text compresses to some bytes.
        return result == BZ_OK ? size : 0;
    }
};

}  // namespace

std::unique_ptr<ByteSource> bzip2_source(ByteSource& file) {
    std::unique_ptr<Bzip2Source> source(new (std::nothrow) Bzip2Source(file));
    if (source == nullptr || !source->start()) return nullptr;
    return source;
}

std::unique_ptr<MemberCodec> bzip2_codec() { return std::unique_ptr<MemberCodec>(new (std::nothrow) Bzip2Codec); }

}  // namespace plovex
