/*
 * Reads and writes Zstandard through libzstd. The reader's decode() asks next_member for a mark
 * between frames, then feeds buffered input to the decompression stream until text comes out, the
 * frame ends or damage is noted; one stream serves every frame. The writer packs each text into a
 * frame of its own with a context that it owns and reuses. The factories return null when an
 * allocation fails.
 */
#include "zstd_format.hpp"

#include <new>
#include <zstd.h>

#include "compressed_source.hpp"

namespace plovex {
namespace {

// zstd's default level.
constexpr int zstd_level = 3;

// A frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
bool is_zstd_mark(const unsigned char* bytes) noexcept {
    return (bytes[0] == 0x28 && bytes[1] == 0xb5 && bytes[2] == 0x2f && bytes[3] == 0xfd) ||
           ((bytes[0] & 0xf0) == 0x50 && bytes[1] == 0x2a && bytes[2] == 0x4d && bytes[3] == 0x18);
}

class ZstdSource final : public CompressedSource {
public:
    explicit ZstdSource(ByteSource& file) noexcept : CompressedSource(file), stream_(ZSTD_createDStream()) {}
    ~ZstdSource() override { ZSTD_freeDStream(stream_); }
    bool started() const noexcept { return has_buffer() && stream_ != nullptr; }

private:
    Decoded decode(char* to, std::size_t size, std::size_t& produced) override {
        if (between_frames_) {
            const Decoded next = next_member(4, is_zstd_mark);
            if (next == Decoded::ended || failed_read()) return next;
            // No reset is needed: after a frame's end, the next ZSTD_decompressStream call starts
            // a new frame by itself.
            between_frames_ = false;
        }
        for (;;) {
            ZSTD_inBuffer in{next(), available(), 0};
            ZSTD_outBuffer out{to, size, 0};
            const std::size_t result = ZSTD_decompressStream(stream_, &out, &in);
            take(in.pos);
            produced = out.pos;
            if (ZSTD_isError(result) != 0) {
                note_damage("corrupt data in the zstd frame", member_start());
                return Decoded::damaged;
            }
            // 0 means that the frame is decoded and fully flushed. produced may still be 0 then,
            // as for a skippable or an empty frame.
            if (result == 0) {
                between_frames_ = true;
                return Decoded::more;
            }
            if (produced > 0) return Decoded::more;
            if (in.pos > 0) continue;
            // Tested only once a call has neither taken nor given anything, because libzstd can
            // still hold decoded text after it has taken the last input byte.
            if (input_ended()) {
                note_damage("unexpected end of the compressed data", offset());
                return Decoded::damaged;
            }
            if (!ensure(1)) return Decoded::more;
        }
    }

    ZSTD_DStream* stream_;
    bool between_frames_ = false;
};

class ZstdCodec final : public MemberCodec {
public:
    explicit ZstdCodec(ZSTD_CCtx* context) noexcept : context_(context) {}
    ~ZstdCodec() override { ZSTD_freeCCtx(context_); }

    std::size_t bound(std::size_t length) const noexcept override { return ZSTD_compressBound(length); }
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        const std::size_t size = ZSTD_compressCCtx(context_, to, bound(length), text, length, zstd_level);
        return ZSTD_isError(size) != 0 ? 0 : size;
    }

private:
    ZSTD_CCtx* context_;
};

}  // namespace

std::unique_ptr<ByteSource> zstd_source(ByteSource& file) {
    std::unique_ptr<ZstdSource> source(new (std::nothrow) ZstdSource(file));
    if (source == nullptr || !source->started()) return nullptr;
    return source;
}

std::unique_ptr<MemberCodec> zstd_codec() {
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    if (context == nullptr) return nullptr;
    std::unique_ptr<MemberCodec> codec(new (std::nothrow) ZstdCodec(context));
    // The constructor never ran, so no codec owns the context and it would leak without this.
    if (codec == nullptr) ZSTD_freeCCtx(context);
    return codec;
}

}  // namespace plovex
