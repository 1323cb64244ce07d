/*
 * Fills one buffer block after block, each behind the record that the last one left unfinished.
 * fill() hands pending() to carry_and_read(), which moves it to the front and calls read_block()
 * until enough has come. How the last read ended travels back up as a result, with errno kept for
 * failure().
 */
#include "input/input_stream.hpp"

#include <cerrno>
#include <cstring>

namespace plovex {

BlockRead read_block(ByteSource*& source, char* to, std::size_t size, std::size_t& kept) {
    kept = 0;
    const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] { return source->read(to, size); });
    // Done whatever the read returned, so that later calls, such as verify_rest(), also go to the
    // source now in charge.
    source = &source->reader();
    if (count < 0) return errno == EINTR ? BlockRead::interrupted : BlockRead::failed;
    if (count == 0) return BlockRead::ended;
    bool ended = false;
    kept = text_before_end_mark(to, static_cast<std::size_t>(count), ended);
    return ended ? BlockRead::ended : BlockRead::read;
}

Refill carry_and_read(ByteSource*& source, char* to, std::string_view carried, std::size_t capacity, std::size_t least) {
    const auto carried_length = static_cast<std::size_t>(
        copy_without_carriage_returns(to, carried.data(), carried.data() + carried.size()) - to);
    Refill refill{carried_length, BlockRead::read, 0};
    // Four carried bytes with one CR among them leave 3, so the first block goes to offset 3.
    // Carried text that already fills the capacity gets no read, and the result still says read.
    while (refill.length - carried_length < least && refill.length < capacity && refill.reading == BlockRead::read) {
        std::size_t kept = 0;
        refill.reading = read_block(source, to + refill.length, capacity - refill.length, kept);
        refill.length += kept;
    }
    if (refill.reading == BlockRead::failed) refill.read_error = errno;
    std::memset(to + refill.length, 0, text_padding);
    return refill;
}

InputStream::InputStream(ByteSource& source) noexcept : source_(&source), buffer_(allocate(capacity_ + text_padding)) {
    if (buffer_ != nullptr) std::memset(buffer_.get(), 0, text_padding);
}

FillResult InputStream::fill() {
    const Refill refill = carry_and_read(source_, buffer_.get(), pending(), capacity_, 1);
    // Set before the result is looked at, so bytes read ahead of a failure or the end stay
    // pending.
    begin_ = 0;
    end_ = refill.length;
    switch (refill.reading) {
    case BlockRead::read: return FillResult::filled;
    case BlockRead::ended: at_end_ = true; return FillResult::filled;
    case BlockRead::failed: read_error_ = refill.read_error; return FillResult::failed;
    case BlockRead::interrupted: return FillResult::interrupted;
    }
    return FillResult::failed;
}

FillResult InputStream::verify_rest() {
    if (retry_interrupted(GiveUp::on_interrupt, [&] { return source_->verify_rest(); }) == 0) return FillResult::filled;
    if (errno == EINTR) return FillResult::interrupted;
    read_error_ = errno;
    return FillResult::failed;
}

}  // namespace plovex
