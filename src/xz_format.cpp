/*
 * Reads xz input and writes xz members through liblzma. The reader's decode() alternates between
 * two states: between streams it has next_member look for the next mark and restarts the decoder,
 * and inside a stream it feeds buffered input until text comes out, the stream ends or damage is
 * noted. The writer packs each text into a complete stream of its own. The factories run start()
 * before handing either object out and return null when that fails.
 */
#include "xz_format.hpp"

#include <cstdint>
#include <lzma.h>
#include <new>

#include "compressed_source.hpp"

namespace plovex {
namespace {

// xz's default preset, with a dictionary no larger than a member's text
// (about 1 MiB): the same size as with its own 8 MiB, less memory.
constexpr std::uint32_t xz_preset = 6;
constexpr std::uint32_t xz_dictionary = std::uint32_t{1} << 20;

bool is_xz_mark(const unsigned char* bytes) noexcept {
    return bytes[0] == 0xfd && bytes[1] == '7' && bytes[2] == 'z' && bytes[3] == 'X' && bytes[4] == 'Z' && bytes[5] == 0;
}

// One stream after another, each checked against its index and checks.
class XzSource final : public CompressedSource {
public:
    explicit XzSource(ByteSource& file) noexcept : CompressedSource(file) {}
    ~XzSource() override { lzma_end(&stream_); }
    bool start() noexcept { return has_buffer() && start_stream(); }

private:
    // Works on a fresh lzma_stream and on a finished one, which liblzma lets be set up again
    // without lzma_end. Without LZMA_CONCATENATED the decoder stops at each stream's end and
    // leaves the bytes after it to next_member.
    bool start_stream() noexcept { return lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK; }

    Decoded decode(char* to, std::size_t size, std::size_t& produced) override {
        if (between_streams_) {
            const Decoded next = next_member(6, is_xz_mark);
            if (next == Decoded::ended || failed_read()) return next;
            if (!start_stream()) {
                note_damage("no memory for the xz stream", offset());
                return Decoded::damaged;
            }
            between_streams_ = false;
        }
        for (;;) {
            stream_.next_in = next();
            stream_.avail_in = available();
            stream_.next_out = reinterpret_cast<std::uint8_t*>(to);
            stream_.avail_out = size;
            const lzma_ret result = lzma_code(&stream_, input_ended() ? LZMA_FINISH : LZMA_RUN);
            const std::size_t consumed = available() - stream_.avail_in;
            take(consumed);
            produced = size - stream_.avail_out;
            if (result == LZMA_STREAM_END) {
                between_streams_ = true;
                return Decoded::more;
            }
            if (result == LZMA_BUF_ERROR && input_ended()) {
                note_damage("unexpected end of the compressed data", offset());
                return Decoded::damaged;
            }
            if (result != LZMA_OK && result != LZMA_BUF_ERROR) {
                note_damage("corrupt data in the xz stream", member_start());
                return Decoded::damaged;
            }
            if (produced > 0) return Decoded::more;
            if (consumed > 0) continue;
            // The first call without progress still returns LZMA_OK and only a second in a row
            // gives LZMA_BUF_ERROR, so the loop must go round again to reach the damage note
            // above.
            if (input_ended()) continue;  // LZMA_FINISH tells whether it is whole
            if (!ensure(1)) return Decoded::more;
        }
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    // False at first because start() has already set up the decoder for the first stream, whose
    // mark liblzma checks itself.
    bool between_streams_ = false;
};

class XzCodec final : public MemberCodec {
public:
    bool start() noexcept {
        if (lzma_lzma_preset(&options_, xz_preset)) return false;
        // Set after the preset, which fills in the whole struct and would overwrite this size.
        options_.dict_size = xz_dictionary;
        filters_[0] = {LZMA_FILTER_LZMA2, &options_};
        filters_[1] = {LZMA_VLI_UNKNOWN, nullptr};
        return true;
    }

    std::size_t bound(std::size_t length) const noexcept override { return lzma_stream_buffer_bound(length); }
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        std::size_t size = 0;
        const lzma_ret result =
            lzma_stream_buffer_encode(filters_, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text),
                                      length, reinterpret_cast<std::uint8_t*>(to), &size, bound(length));
        // A stream has a header and a footer even for no text, so 0 can only mean failure.
        return result == LZMA_OK ? size : 0;
    }

private:
    lzma_options_lzma options_{};
    // The first entry points to options_ in the same object, so a copied codec would still use the
    // original's options.
    lzma_filter filters_[2]{};
};

}  // namespace

std::unique_ptr<ByteSource> xz_source(ByteSource& file) {
    std::unique_ptr<XzSource> source(new (std::nothrow) XzSource(file));
    if (source == nullptr || !source->start()) return nullptr;
    return source;
}

std::unique_ptr<MemberCodec> xz_codec() {
    std::unique_ptr<XzCodec> codec(new (std::nothrow) XzCodec);
    if (codec == nullptr || !codec->start()) return nullptr;
    return codec;
}

}  // namespace plovex
