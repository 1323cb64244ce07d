/*
 * Adapts libbz2 to the member interfaces: a decoder holds one stream's state between calls and is
 * fed piece by piece, while the codec turns a whole text into one stream in a single call.
 * Decoding needs a successful start() before the first step() and again after each member_end. The
 * block-parallel decoder is built on the plain one.
 */
#include "formats/bzip2_format.hpp"

#include <bzlib.h>
#include <new>

#include "formats/bzip2_blocks.hpp"


namespace plovex {
namespace {

// bzip2's default: blocks of 900 kB.
constexpr int bzip2_block_size = 9;

class Bzip2Decoder final : public MemberDecoder {
public:
    ~Bzip2Decoder() override { end_stream(); }

    std::string_view member_name() const noexcept override { return "bzip2 stream"; }
    // Ends the stream before, if there is one, so one decoder can serve a row of streams without
    // leaking libbz2's state.
    bool start() noexcept override {
        end_stream();
        started_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        return started_;
    }

    Step step(const unsigned char* in, std::size_t in_size, bool /*input_ended*/, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        stream_.avail_in = static_cast<unsigned>(in_size);
        stream_.next_out = to;
        stream_.avail_out = static_cast<unsigned>(size);
        const int result = BZ2_bzDecompress(&stream_);
        // libbz2 counts both avail fields down, so what is gone from them was used: 100 bytes
        // given and 30 left make 70 consumed.
        consumed = in_size - stream_.avail_in;
        produced = size - stream_.avail_out;
        if (result == BZ_STREAM_END) return Step::member_end;
        return result == BZ_OK ? Step::more : Step::corrupt;
    }

private:
    void end_stream() noexcept {
        if (started_) BZ2_bzDecompressEnd(&stream_);
        started_ = false;
    }

    // Zeroed, so libbz2 finds null allocator hooks and uses malloc and free.
    bz_stream stream_{};
    bool started_ = false;
};

class Bzip2Codec final : public MemberCodec {
public:
    // bzip2's own bound: 1% and 600 bytes over the text.
    std::size_t bound(std::size_t length) const noexcept override { return length + length / 100 + 600; }
    // bzip2's own figure: 400 kB and eight times the block size.
    std::size_t memory() const noexcept override { return 400000 + 8 * 100000 * bzip2_block_size; }
    std::size_t memory_limit() const noexcept override { return 320 * mebibyte; }
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        // Room on the way in, bytes written on the way out; `to` must hold bound(length), 1610 for
        // 1000.
        auto size = static_cast<unsigned>(bound(length));
        const int result = BZ2_bzBuffToBuffCompress(to, &size, const_cast<char*>(text), static_cast<unsigned>(length),
                                                    bzip2_block_size, 0, 0);
        return result == BZ_OK ? size : 0;
    }
};

}  // namespace

std::unique_ptr<MemberDecoder> bzip2_stream_decoder() {
    return std::unique_ptr<MemberDecoder>(new (std::nothrow) Bzip2Decoder);
}

std::unique_ptr<MemberDecoder> bzip2_decoder() { return bzip2_blocks_decoder(bzip2_stream_decoder); }

std::unique_ptr<MemberCodec> bzip2_codec() { return std::unique_ptr<MemberCodec>(new (std::nothrow) Bzip2Codec); }

}  // namespace plovex
