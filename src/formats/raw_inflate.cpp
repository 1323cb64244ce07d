/*
 * Decodes raw deflate data that may begin inside a byte, through ISA-L or zlib as chosen at build
 * time. Once ready() is true, start() sets the bit position and the window, and step() is called
 * with further input and room until it tells the end or corrupt data. Both variants keep the bits
 * to skip until the first step that has input.
 */
#include "formats/raw_inflate.hpp"

#include <new>

#ifdef PLOVEX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace plovex {

#ifdef PLOVEX_HAVE_ISAL
struct RawInflate::State {
    State() noexcept { isal_inflate_init(&inflate); }
    inflate_state inflate{};
    unsigned skip = 0;
    std::size_t given_back = 0;  // of the bytes an earlier step took
};

RawInflate::RawInflate() noexcept : state_(new (std::nothrow) State) {}
RawInflate::~RawInflate() = default;
bool RawInflate::ready() const noexcept { return state_ != nullptr; }

void RawInflate::start(unsigned skip, const unsigned char* window, std::size_t window_size) noexcept {
    inflate_state& inflate = state_->inflate;
    isal_inflate_reset(&inflate);
    // Raw deflate: no gzip or zlib header is parsed and no checksum is verified.
    inflate.crc_flag = ISAL_DEFLATE;
    if (window_size > 0) {
        (void)isal_inflate_set_dict(&inflate, const_cast<unsigned char*>(window), static_cast<std::uint32_t>(window_size));
    }
    state_->skip = skip;
}

RawInflate::Step RawInflate::step(const unsigned char* in, std::size_t size, char* to, std::size_t room,
                                  std::size_t& consumed, std::size_t& produced) noexcept {
    inflate_state& inflate = state_->inflate;
    consumed = 0;
    produced = 0;
    // The bits of the first byte after the start go into the bit buffer.
    if (state_->skip > 0 && size > 0) {
        // Deflate fills bytes from the lowest bit, so the shift drops the bits before the start.
        // With `skip` 3, the upper 5 bits of the byte are loaded and the library's input begins at
        // the next byte.
        inflate.read_in = in[0] >> state_->skip;
        inflate.read_in_length = static_cast<std::int32_t>(8 - state_->skip);
        state_->skip = 0;
        consumed = 1;
    }
    inflate.next_in = const_cast<unsigned char*>(in + consumed);
    inflate.avail_in = static_cast<std::uint32_t>(size - consumed);
    inflate.next_out = reinterpret_cast<unsigned char*>(to);
    inflate.avail_out = static_cast<std::uint32_t>(room);
    const int result = isal_inflate(&inflate);
    // At the end ISA-L may give back whole bytes of its bit buffer that an
    // earlier step took (more left than it was given): they are past the
    // end, as the whole bytes still in its bit buffer are.
    const std::size_t left = inflate.avail_in;
    // If 2 bytes were given and 4 are left, this step consumed none and 2 come from earlier steps:
    // `given_back` is 2. The subtraction alone would wrap around.
    consumed = left <= size ? size - left : 0;
    state_->given_back = left > size ? left - size : 0;
    produced = room - inflate.avail_out;
    if (result < 0) return Step::corrupt;
    return inflate.block_state == ISAL_BLOCK_FINISH ? Step::end : Step::more;
}

std::size_t RawInflate::bytes_past_end() const noexcept {
    // Bits of a started byte are not counted: 19 bits left in the buffer are 2 whole bytes.
    return state_->given_back + static_cast<std::size_t>(state_->inflate.read_in_length / 8);
}
#else
struct RawInflate::State {
    // Negative window bits select raw deflate, without header or trailer.
    State() noexcept { started = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~State() {
        if (started) inflateEnd(&stream);
    }
    z_stream stream{};
    bool started = false;
    unsigned skip = 0;
};

RawInflate::RawInflate() noexcept : state_(new (std::nothrow) State) {
    // A state whose zlib setup failed is dropped, so that ready() covers both failures by the
    // pointer alone.
    if (state_ != nullptr && !state_->started) state_.reset();
}
RawInflate::~RawInflate() = default;
bool RawInflate::ready() const noexcept { return state_ != nullptr; }

void RawInflate::start(unsigned skip, const unsigned char* window, std::size_t window_size) noexcept {
    z_stream& stream = state_->stream;
    (void)inflateReset(&stream);
    if (window_size > 0) (void)inflateSetDictionary(&stream, window, static_cast<uInt>(window_size));
    state_->skip = skip;
}

RawInflate::Step RawInflate::step(const unsigned char* in, std::size_t size, char* to, std::size_t room,
                                  std::size_t& consumed, std::size_t& produced) noexcept {
    z_stream& stream = state_->stream;
    consumed = 0;
    produced = 0;
    // The partial byte must be primed before inflate() reads more input. It counts as consumed,
    // and since `avail_in` leaves it out, `size - avail_in` below includes it.
    if (state_->skip > 0 && size > 0) {
        (void)inflatePrime(&stream, static_cast<int>(8 - state_->skip), in[0] >> state_->skip);
        state_->skip = 0;
        consumed = 1;
    }
    stream.next_in = const_cast<unsigned char*>(in + consumed);
    stream.avail_in = static_cast<uInt>(size - consumed);
    stream.next_out = reinterpret_cast<unsigned char*>(to);
    stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream, Z_NO_FLUSH);
    consumed = size - stream.avail_in;
    produced = room - stream.avail_out;
    if (result == Z_STREAM_END) return Step::end;
    // Z_BUF_ERROR only says that no progress was possible with this input and room. It is not
    // fatal, so the caller sees `more` and can go on with more of either.
    return result == Z_OK || result == Z_BUF_ERROR ? Step::more : Step::corrupt;
}

// zlib takes no byte past the end.
std::size_t RawInflate::bytes_past_end() const noexcept { return 0; }
#endif

}  // namespace plovex
