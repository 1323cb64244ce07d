#include "formats/xz_format.hpp"

#include <algorithm>
#include <cstdint>
#include <lzma.h>
#include <new>

#include "platform/os.hpp"

namespace plovex {
namespace {

// xz's default preset, with a dictionary no larger than a member's text
// (about 1 MiB): the same size as with its own 8 MiB, less memory.
constexpr std::uint32_t xz_preset = 6;
constexpr std::uint32_t xz_dictionary = std::uint32_t{1} << 20;

class XzDecoder final : public MemberDecoder {
public:
    // The decoder's memory over its dictionary's, allowed over the limit.
    static constexpr std::uint64_t dictionary_room = std::uint64_t{1} << 20;

    ~XzDecoder() override { lzma_end(&stream_); }

    std::string_view member_name() const noexcept override { return "xz stream"; }
    // On several CPUs, the blocks of a stream that xz -T0 wrote are decoded
    // on all of them, as many at once as the memory limit holds, down to
    // one; a block that does not tell its size (plain xz's) is decoded as it
    // comes. An error comes after all the text before it, as from one
    // thread, so that the text is the same on one CPU and all.
    bool start() noexcept override {
        const unsigned cpus = cpus_to_run_on();
        if (cpus <= 1) return lzma_stream_decoder(&stream_, memory_limit + dictionary_room, 0) == LZMA_OK;
        lzma_mt threading{};
        threading.threads = cpus;
        threading.memlimit_threading = memory_limit;
        threading.memlimit_stop = memory_limit + dictionary_room;
        return lzma_stream_decoder_mt(&stream_, &threading) == LZMA_OK;
    }

    bool decodes_ahead() const noexcept override { return true; }

    // At the end of the data, LZMA_FINISH tells whether the stream is whole.
    Step step(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        stream_.next_in = in;
        stream_.avail_in = in_size;
        stream_.next_out = reinterpret_cast<std::uint8_t*>(to);
        stream_.avail_out = size;
        const lzma_ret result = lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
        consumed = in_size - stream_.avail_in;
        produced = size - stream_.avail_out;
        keep_taken(in, consumed);
        if (result == LZMA_STREAM_END) return Step::member_end;
        if (result == LZMA_MEMLIMIT_ERROR) {
            return refuse_size("a dictionary of ", std::max(refused_block_memory(), dictionary_room) - dictionary_room);
        }
        return result == LZMA_OK || result == LZMA_BUF_ERROR ? Step::more : Step::corrupt;
    }

private:
    // The threaded decoder says no memory usage for the block it refused
    // (lzma_memusage() is its own, without the block): the block's header,
    // the last bytes it took, tells what one thread says.
    void keep_taken(const unsigned char* in, std::size_t count) noexcept {
        if (count >= sizeof taken_) {
            std::copy(in + count - sizeof taken_, in + count, taken_);
            taken_length_ = sizeof taken_;
            return;
        }
        const std::size_t kept = std::min(taken_length_, sizeof taken_ - count);
        std::copy(taken_ + taken_length_ - kept, taken_ + taken_length_, taken_);
        std::copy(in, in + count, taken_ + kept);
        taken_length_ = kept + count;
    }
    std::uint64_t refused_block_memory() const noexcept {
        for (std::size_t at = taken_length_; at > 0; --at) {
            const std::size_t start = at - 1;
            if (lzma_block_header_size_decode(taken_[start]) != taken_length_ - start) continue;
            lzma_filter filters[LZMA_FILTERS_MAX + 1];
            lzma_block block{};
            block.header_size = static_cast<std::uint32_t>(taken_length_ - start);
            block.check = LZMA_CHECK_NONE;
            block.filters = filters;
            if (lzma_block_header_decode(&block, nullptr, taken_ + start) != LZMA_OK) continue;
            const std::uint64_t memory = lzma_raw_decoder_memusage(filters);
            lzma_filters_free(filters, nullptr);
            return memory;
        }
        return 0;
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::uint8_t taken_[LZMA_BLOCK_HEADER_SIZE_MAX]{};
    std::size_t taken_length_ = 0;
};

class XzCodec final : public MemberCodec {
public:
    bool start() noexcept {
        // lzma_lzma_preset() returns true when it fails.
        if (lzma_lzma_preset(&options_, xz_preset)) return false;
        options_.dict_size = xz_dictionary;
        // The filter points at this object's own options, so they must live as long as it is used;
        // the LZMA_VLI_UNKNOWN entry ends the chain.
        filters_[0] = {LZMA_FILTER_LZMA2, &options_};
        filters_[1] = {LZMA_VLI_UNKNOWN, nullptr};
        return true;
    }

    std::size_t bound(std::size_t length) const noexcept override { return lzma_stream_buffer_bound(length); }
    std::size_t memory() const noexcept override {
        return static_cast<std::size_t>(lzma_raw_encoder_memusage(filters_));
    }
    std::size_t memory_limit() const noexcept override { return 320 * mebibyte; }
    std::size_t compress(const char* text, std::size_t length, char* to) noexcept override {
        // liblzma takes this as the place to write at in `to` and moves it to the end of the
        // stream.
        std::size_t size = 0;
        const lzma_ret result =
            lzma_stream_buffer_encode(filters_, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text),
                                      length, reinterpret_cast<std::uint8_t*>(to), &size, bound(length));
        return result == LZMA_OK ? size : 0;
    }

private:
    lzma_options_lzma options_{};
    lzma_filter filters_[2]{};
};

}  // namespace

std::unique_ptr<MemberDecoder> xz_decoder() { return std::unique_ptr<MemberDecoder>(new (std::nothrow) XzDecoder); }

std::uint64_t xz_file_text_size(std::uint64_t file_size, ReadAt read_at, void* context) noexcept {
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    if (lzma_file_info_decoder(&stream, &index, MemberDecoder::memory_limit, file_size) != LZMA_OK) return 0;
    std::uint8_t bytes[16384];
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    for (;;) {
        if (stream.avail_in == 0) {
            const ssize_t count = read_at(context, reinterpret_cast<char*>(bytes), sizeof bytes, at);
            if (count <= 0) break;
            stream.next_in = bytes;
            stream.avail_in = static_cast<std::size_t>(count);
            at += static_cast<std::uint64_t>(count);
        }
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        if (result == LZMA_SEEK_NEEDED) {
            at = stream.seek_pos;
            stream.avail_in = 0;
        } else if (result == LZMA_STREAM_END) {
            size = lzma_index_uncompressed_size(index);
            break;
        } else if (result != LZMA_OK) {
            break;
        }
    }
    lzma_index_end(index, nullptr);
    lzma_end(&stream);
    return size;
}

std::unique_ptr<MemberCodec> xz_codec() {
    std::unique_ptr<XzCodec> codec(new (std::nothrow) XzCodec);
    if (codec == nullptr || !codec->start()) return nullptr;
    return codec;
}

}  // namespace plovex
