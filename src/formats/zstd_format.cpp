/*
 * Reads and writes Zstandard data frame by frame, with libzstd's streaming decoder on one side and
 * its one-call compressor on the other. The decoder is made ready by start(), then step() holds
 * back until the frame's header can be judged, and from there turns libzstd's progress into byte
 * counts and a Step. The codec's settings are made once, before it is handed out, and its context
 * keeps them for each later compress().
 */
#include "formats/zstd_format.hpp"

#include <new>

// For the frame header, read before a frame is decoded.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>


namespace plovex {
namespace {

// zstd's default level.
constexpr int zstd_level = 3;

class ZstdDecoder final : public MemberDecoder {
public:
    explicit ZstdDecoder(ZSTD_DStream* stream) noexcept : stream_(stream) {}
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

    std::string_view member_name() const noexcept override { return "zstd frame"; }
    bool start() noexcept override {
        // Without this, a frame begun after an earlier one would skip the dictionary and window
        // checks in step().
        header_checked_ = false;
        // A session reset drops any half-decoded frame but keeps the context and its parameters.
        return ZSTD_isError(ZSTD_DCtx_reset(stream_, ZSTD_reset_session_only)) == 0;
    }

    Step step(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        consumed = 0;
        produced = 0;
        if (!header_checked_) {
            // Its header whole (or cut short, which the decoding tells), a
            // frame is refused when it asks for a dictionary or too large
            // a window, before any of it is decoded.
            ZSTD_frameHeader header{};
            const std::size_t missing = ZSTD_getFrameHeader(&header, in, in_size);
            if (ZSTD_isError(missing) != 0) return Step::corrupt;
            // Nothing is consumed yet, so the caller must offer these same bytes again with more
            // behind them.
            if (missing > 0 && !input_ended) return Step::more;
            header_checked_ = true;
            // A skippable frame has no window or dictionary to check; the decoder passes over it.
            if (missing == 0 && header.frameType == ZSTD_frame) {
                if (header.dictID != 0) return refuse_number("dictionary ", header.dictID);
                if (header.windowSize > memory_limit) return refuse_size("a window of ", header.windowSize);
            }
        }
        ZSTD_inBuffer input{in, in_size, 0};
        ZSTD_outBuffer output{to, size, 0};
        const std::size_t result = ZSTD_decompressStream(stream_, &output, &input);
        consumed = input.pos;
        produced = output.pos;
        // The counts are set before this test, so text decoded ahead of the damage still reaches
        // the caller.
        if (ZSTD_isError(result) != 0) return Step::corrupt;
        // 0 comes only once the frame is decoded and all its text flushed; with `to` full and text
        // still held, the result is above 0, even if the input is used up.
        return result == 0 ? Step::member_end : Step::more;
    }

private:
    ZSTD_DStream* stream_;
    bool header_checked_ = false;
};

// Each frame with its checksum, as zstd's own tool writes it.
class ZstdCodec final : public MemberCodec {
public:
    explicit ZstdCodec(ZSTD_CCtx* context) noexcept : context_(context) {}
    ~ZstdCodec() override { ZSTD_freeCCtx(context_); }
    bool start() noexcept {
        return ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, zstd_level)) == 0 &&
               ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1)) == 0;
    }

    std::size_t bound(std::size_t length) const noexcept override { return ZSTD_compressBound(length); }
    // A context at level 3 takes 1.25 MiB for a member of 1 MiB (measured).
    std::size_t memory() const noexcept override { return std::size_t{1400} * 1024; }
    std::size_t memory_limit() const noexcept override { return 96 * mebibyte; }
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        // `to` must have room for bound(length) bytes.
        const std::size_t size = ZSTD_compress2(context_, to, bound(length), text, length);
        // 0 can stand for failure because even empty text makes a frame of some bytes.
        return ZSTD_isError(size) != 0 ? 0 : size;
    }

private:
    ZSTD_CCtx* context_;
};

}  // namespace

std::unique_ptr<MemberDecoder> zstd_decoder() {
    ZSTD_DStream* const stream = ZSTD_createDStream();
    if (stream == nullptr) return nullptr;
    std::unique_ptr<MemberDecoder> decoder(new (std::nothrow) ZstdDecoder(stream));
    // When the allocation fails no destructor runs, so the stream is freed here.
    if (decoder == nullptr) ZSTD_freeDStream(stream);
    return decoder;
}

std::unique_ptr<MemberCodec> zstd_codec() {
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    if (context == nullptr) return nullptr;
    std::unique_ptr<ZstdCodec> codec(new (std::nothrow) ZstdCodec(context));
    if (codec == nullptr) ZSTD_freeCCtx(context);
    // If start() fails, the codec's destructor frees the context.
    if (codec == nullptr || !codec->start()) return nullptr;
    return codec;
}

std::uint64_t zstd_frame_text_size(std::string_view first_bytes) noexcept {
    const unsigned long long size = ZSTD_getFrameContentSize(first_bytes.data(), first_bytes.size());
    // An empty frame also gives 0, so callers cannot tell it from an unknown size.
    return size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ? 0 : size;
}

}  // namespace plovex
