/*
 * Decodes gzip input member by member and compresses text into gzip members. For reading, decode()
 * runs a loop over inflate_step(), which has two versions, ISA-L's or zlib's, chosen when the
 * program is built; both report the bytes taken and made in the same way, so the loop does not
 * depend on the library. A flag carries the end of one member over to the next call, which looks
 * for another member before it inflates again. Writing goes through libdeflate, one whole member a
 * call.
 */
#include "gzip_format.hpp"

#include <libdeflate.h>
#include <new>

#include "compressed_source.hpp"

#ifdef PLOVEX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace plovex {
namespace {

// gzip's default level: libdeflate's comes out a little smaller than gzip's.
constexpr int gzip_level = 6;

// Reads two bytes, which is why next_member() is asked for 2.
bool is_gzip_mark(const unsigned char* bytes) noexcept { return bytes[0] == 0x1f && bytes[1] == 0x8b; }

// One member after another, each checked against its CRC and length. What
// follows the last one is zeros (skipped, as gzip does) or garbage (ignored
// with a warning, as gzip does).
class GzipSource final : public CompressedSource {
public:
    explicit GzipSource(ByteSource& file) noexcept : CompressedSource(file) {}
    ~GzipSource() override { end_inflate(); }
    // The inflater is set up only once there is a buffer to feed it from.
    bool start() noexcept { return has_buffer() && start_inflate(); }

private:
    enum class Step { more, member_end, corrupt };

    Decoded decode(char* to, std::size_t size, std::size_t& produced) override {
        // False at first, so the first member goes straight to the inflater. The flag is cleared
        // only after another member is found and the inflater reset, since a finished one would
        // not decode it.
        if (between_members_) {
            const Decoded next = next_member(2, is_gzip_mark);
            if (next == Decoded::ended || failed_read()) return next;
            restart_inflate();
            between_members_ = false;
        }
        // Goes round until there is something to report, because a step may take input, such as a
        // member's header, without making any text.
        for (;;) {
            std::size_t consumed = 0;
            const Step step = inflate_step(to, size, consumed, produced);
            // Taken before the result is looked at, so that after a member's end the input stands
            // at whatever follows it.
            take(consumed);
            if (step == Step::corrupt) {
                note_damage("corrupt data in the gzip member", member_start());
                return Decoded::damaged;
            }
            if (step == Step::member_end) {
                // This return may come with `produced` at 0, so Decoded::more does not promise
                // text.
                between_members_ = true;
                return Decoded::more;
            }
            if (produced > 0) return Decoded::more;
            if (consumed > 0) continue;
            if (available() > 0) {  // no way on
                note_damage("corrupt data in the gzip member", member_start());
                return Decoded::damaged;
            }
            // Nothing was taken or made and no input is left, yet the member has not ended: the
            // data was cut short.
            if (input_ended()) {
                note_damage("unexpected end of the compressed data", offset());
                return Decoded::damaged;
            }
            if (!ensure(1)) return Decoded::more;
        }
    }

#ifdef PLOVEX_HAVE_ISAL
    bool start_inflate() noexcept {
        isal_inflate_init(&state_);
        // Makes ISA-L read the gzip header and check the trailer itself.
        state_.crc_flag = ISAL_GZIP;
        return true;
    }
    void restart_inflate() noexcept {
        isal_inflate_reset(&state_);
        state_.crc_flag = ISAL_GZIP;
    }
    // ISA-L's state lies inside this object, so there is nothing to free.
    void end_inflate() noexcept {}
    Step inflate_step(char* to, std::size_t size, std::size_t& consumed, std::size_t& produced) noexcept {
        state_.next_in = const_cast<unsigned char*>(next());
        state_.avail_in = static_cast<std::uint32_t>(available());
        state_.next_out = reinterpret_cast<unsigned char*>(to);
        state_.avail_out = static_cast<std::uint32_t>(size);
        const int result = isal_inflate(&state_);
        // available() still counts the input from before the step, as take() comes later: 100
        // bytes with 30 left over means 70 consumed.
        consumed = available() - state_.avail_in;
        produced = size - state_.avail_out;
        if (result < 0) return Step::corrupt;
        // The result alone does not tell a finished member from one that needs more input or room;
        // the block state does.
        return state_.block_state == ISAL_BLOCK_FINISH ? Step::member_end : Step::more;
    }

    inflate_state state_{};
#else
    bool start_inflate() noexcept {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer, and
        // Z_STREAM_END then comes only after the CRC and length matched.
        started_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
        return started_;
    }
    void restart_inflate() noexcept { inflateReset(&stream_); }
    void end_inflate() noexcept {
        // inflateEnd() is for a stream that was set up, and the destructor also runs when start()
        // failed early.
        if (started_) inflateEnd(&stream_);
    }
    Step inflate_step(char* to, std::size_t size, std::size_t& consumed, std::size_t& produced) noexcept {
        stream_.next_in = const_cast<unsigned char*>(next());
        stream_.avail_in = static_cast<uInt>(available());
        stream_.next_out = reinterpret_cast<unsigned char*>(to);
        stream_.avail_out = static_cast<uInt>(size);
        const int result = inflate(&stream_, Z_NO_FLUSH);
        consumed = available() - stream_.avail_in;
        produced = size - stream_.avail_out;
        if (result == Z_STREAM_END) return Step::member_end;
        // Z_BUF_ERROR says that no progress was possible; decode() tells from the two counts
        // whether to fetch input or give up.
        return result == Z_OK || result == Z_BUF_ERROR ? Step::more : Step::corrupt;
    }

    z_stream stream_{};
    bool started_ = false;
#endif

    bool between_members_ = false;
};

class GzipCodec final : public MemberCodec {
public:
    // Takes over the compressor, which the destructor frees.
    explicit GzipCodec(libdeflate_compressor* compressor) noexcept : compressor_(compressor) {}
    ~GzipCodec() override { libdeflate_free_compressor(compressor_); }

    std::size_t bound(std::size_t length) const noexcept override {
        return libdeflate_gzip_compress_bound(compressor_, length);
    }
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        // libdeflate returns 0 when the member does not fit, so `to` must have the full
        // bound(length) bytes of room.
        return libdeflate_gzip_compress(compressor_, text, length, to, bound(length));
    }

private:
    libdeflate_compressor* compressor_;
};

}  // namespace

std::unique_ptr<ByteSource> gzip_source(ByteSource& file) {
    std::unique_ptr<GzipSource> source(new (std::nothrow) GzipSource(file));
    // A source that could not start is destroyed here, and the caller sees nullptr as it does when
    // the allocation failed.
    if (source == nullptr || !source->start()) return nullptr;
    return source;
}

std::unique_ptr<MemberCodec> gzip_codec() {
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(gzip_level);
    if (compressor == nullptr) return nullptr;
    std::unique_ptr<MemberCodec> codec(new (std::nothrow) GzipCodec(compressor));
    // With no codec made, nothing else owns the compressor.
    if (codec == nullptr) libdeflate_free_compressor(compressor);
    return codec;
}

}  // namespace plovex
