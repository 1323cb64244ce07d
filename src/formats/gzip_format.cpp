/*
 * Decodes gzip members step by step and compresses blocks of text into members. The build picks
 * one of two decoder bodies: with ISA-L the header is read apart and the library gets the rest,
 * with zlib the library reads the whole member. In both, the library state is set up once, put
 * back by start() for a new member and moved on by step() until the member ends or proves corrupt.
 * The factories at the end return null when memory or set-up fails.
 */
#include "formats/gzip_format.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <libdeflate.h>
#include <new>

#include "formats/byte_order.hpp"
#include "formats/gzip_chunks.hpp"
#include "formats/gzip_sized_members.hpp"

#ifdef PLOVEX_HAVE_ISAL
#include <isa-l/igzip_lib.h>

#include "formats/gzip_header.hpp"
#else
#include <zlib.h>
#endif

namespace plovex {
namespace {

// gzip's default level: libdeflate's comes out a little smaller than gzip's.
constexpr int gzip_level = 6;


// Each member checked against its CRC and length.
class GzipDecoder final : public MemberDecoder {
public:
    ~GzipDecoder() override { end_inflate(); }
    bool start_decoder() noexcept { return start_inflate(); }

    std::string_view member_name() const noexcept override { return "gzip member"; }
    bool start() noexcept override {
        restart_inflate();
        return true;
    }

#ifdef PLOVEX_HAVE_ISAL
    Step step(const unsigned char* in, std::size_t in_size, bool /*input_ended*/, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        // The header may take several calls, and until it is whole nothing reaches ISA-L. The call
        // that completes it goes on to inflate what is left of the same input.
        std::size_t header_taken = 0;
        if (!header_.whole()) {
            const GzipHeader::Read read = header_.read(in, in_size, header_taken);
            consumed = header_taken;
            produced = 0;
            if (read == GzipHeader::Read::bad) return Step::corrupt;
            if (read == GzipHeader::Read::more) return Step::more;
        }
        state_.next_in = const_cast<unsigned char*>(in + header_taken);
        state_.avail_in = static_cast<std::uint32_t>(in_size - header_taken);
        state_.next_out = reinterpret_cast<unsigned char*>(to);
        state_.avail_out = static_cast<std::uint32_t>(size);
        const int result = isal_inflate(&state_);
        // Counts the header bytes too: of 100 bytes with an 18-byte header, 82 go to ISA-L, and if
        // it leaves 10, 90 are consumed.
        consumed = in_size - state_.avail_in;
        produced = size - state_.avail_out;
        if (result < 0) return Step::corrupt;
        // ISA-L comes to this state only after the trailer's CRC and length have matched.
        return state_.block_state == ISAL_BLOCK_FINISH ? Step::member_end : Step::more;
    }

private:
    bool start_inflate() noexcept {
        isal_inflate_init(&state_);
        // Deflate data without a gzip header, but with the trailer read and verified.
        state_.crc_flag = ISAL_GZIP_NO_HDR_VER;
        return true;
    }
    void restart_inflate() noexcept {
        isal_inflate_reset(&state_);
        state_.crc_flag = ISAL_GZIP_NO_HDR_VER;
        header_.reset();
    }
    void end_inflate() noexcept {}

    GzipHeader header_;
    inflate_state state_{};
#else
    Step step(const unsigned char* in, std::size_t in_size, bool /*input_ended*/, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        stream_.next_in = const_cast<unsigned char*>(in);
        stream_.avail_in = static_cast<uInt>(in_size);
        stream_.next_out = reinterpret_cast<unsigned char*>(to);
        stream_.avail_out = static_cast<uInt>(size);
        const int result = inflate(&stream_, Z_NO_FLUSH);
        consumed = in_size - stream_.avail_in;
        produced = size - stream_.avail_out;
        if (result == Z_STREAM_END) return Step::member_end;
        // Z_BUF_ERROR only says that no progress was possible with this input and room, so the
        // member can go on at the next call.
        return result == Z_OK || result == Z_BUF_ERROR ? Step::more : Step::corrupt;
    }

private:
    bool start_inflate() noexcept {
        // Adding 16 to MAX_WBITS makes zlib expect a gzip wrapper and check its header and trailer
        // itself.
        started_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
        return started_;
    }
    void restart_inflate() noexcept { inflateReset(&stream_); }
    void end_inflate() noexcept {
        if (started_) inflateEnd(&stream_);
    }

    z_stream stream_{};
    bool started_ = false;
#endif
};

class GzipCodec final : public MemberCodec {
public:
    explicit GzipCodec(libdeflate_compressor* compressor) noexcept : compressor_(compressor) {}
    ~GzipCodec() override { libdeflate_free_compressor(compressor_); }

    std::size_t bound(std::size_t length) const noexcept override {
        return libdeflate_gzip_compress_bound(compressor_, length);
    }
    // libdeflate's compressor at level 6 takes 653 KiB (measured).
    std::size_t memory() const noexcept override { return std::size_t{700} * 1024; }
    std::size_t memory_limit() const noexcept override { return 64 * mebibyte; }
    // `to` must have room for bound(length) bytes, the capacity libdeflate is told.
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        return libdeflate_gzip_compress(compressor_, text, length, to, bound(length));
    }

private:
    libdeflate_compressor* compressor_;
};

}  // namespace

std::unique_ptr<MemberDecoder> gzip_member_decoder() {
    std::unique_ptr<GzipDecoder> decoder(new (std::nothrow) GzipDecoder);
    if (decoder == nullptr || !decoder->start_decoder()) return nullptr;
    return decoder;
}

std::unique_ptr<MemberDecoder> gzip_decoder() {
    // The inner decoder takes the members that do not tell their size and those a worker could not
    // decode whole; when it is null, so is the result.
    return sized_members_decoder(gzip_member_decoder, chunked_gzip_decoder(gzip_member_decoder));
}

std::unique_ptr<MemberCodec> gzip_codec() {
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(gzip_level);
    if (compressor == nullptr) return nullptr;
    std::unique_ptr<MemberCodec> codec(new (std::nothrow) GzipCodec(compressor));
    // The codec owns the compressor only once it is built, so without a codec it is freed here.
    if (codec == nullptr) libdeflate_free_compressor(compressor);
    return codec;
}

std::uint64_t gzip_member_text_size(std::string_view last_bytes) noexcept {
    // Zero stands for a wrong count of bytes as well as for an empty text. The low byte comes
    // first: 00 00 01 00 gives 65536.
    if (last_bytes.size() != gzip_size_field) return 0;
    return little_endian(reinterpret_cast<const unsigned char*>(last_bytes.data()), gzip_size_field);
}

}  // namespace plovex
