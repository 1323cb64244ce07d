#include "input/compressed_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <string_view>

#include "formats/format_table.hpp"
#include "formats/member_decoder.hpp"
#include "text/fixed_text.hpp"
#include "platform/system_calls.hpp"

namespace plovex {
namespace {

class CompressedSource final : public ByteSource {
public:
    CompressedSource(ByteSource& file, InputFormat first, std::uint64_t text_told, std::uint64_t bytes_told) noexcept
            : file_(&file), first_(first), text_told_(text_told), bytes_told_(bytes_told),
              buffer_(allocate(compressed_block_size)) {}
    bool has_buffer() const noexcept { return buffer_ != nullptr; }

    // A read of the file that a signal interrupted leaves the decoding
    // where it stood, to go on when the read is made again.
    ssize_t read(char* to, std::size_t size) override {
        if (state_ == State::ended) return 0;
        if (state_ == State::damaged) return fail(EIO);
        for (;;) {
            read_error_ = 0;
            std::size_t produced = 0;
            decode(to, size, produced);
            if (produced > 0) return static_cast<ssize_t>(produced);
            if (read_error_ != 0) return fail(read_error_);
            if (state_ == State::ended) return 0;
            if (state_ == State::damaged) return fail(EIO);
        }
    }

    // The rest of the member that the text ended in, decoded and dropped.
    int verify_rest() override {
        char scratch[16384];
        while (state_ == State::in_member) {
            read_error_ = 0;
            std::size_t produced = 0;
            decode(scratch, sizeof scratch, produced);
            if (read_error_ != 0) return fail(read_error_);
        }
        if (state_ == State::damaged) return fail(EIO);
        state_ = State::ended;
        return 0;
    }

private:
    static constexpr std::size_t compressed_block_size = 131072;
    // ISA-L gives back, at a member's end, the whole bytes left in its bit
    // buffer, which it may have taken in an earlier step (a consumed count
    // below zero): the last bytes taken are kept in front of the rest.
    static constexpr std::size_t rewind_room = 8;
    enum class State { between, in_member, ended, damaged };

    static int fail(int error) noexcept {
        errno = error;
        return -1;
    }

    const unsigned char* next() const noexcept { return reinterpret_cast<const unsigned char*>(buffer_.get()) + begin_; }
    std::size_t available() const noexcept { return end_ - begin_; }
    void take(std::size_t count) noexcept {
        begin_ += count;
        offset_ += count;
    }

    // The bytes to be read again come before the rest of the file.
    std::size_t again_left() const noexcept { return again_length_ - again_taken_; }
    bool data_ended() const noexcept { return input_ended_ && again_left() == 0; }

    // Reads behind the bytes not yet taken until at least `least` of them
    // are there or the data ends: false when the reading failed.
    bool ensure(std::size_t least) {
        while (available() < least && !data_ended()) {
            if (begin_ > rewind_room) {
                const std::size_t from = begin_ - rewind_room;
                std::memmove(buffer_.get(), buffer_.get() + from, end_ - from);
                end_ -= from;
                begin_ = rewind_room;
            }
            if (again_left() > 0) {
                const std::size_t count = std::min(again_left(), compressed_block_size - end_);
                std::memcpy(buffer_.get() + end_, again_.get() + again_taken_, count);
                again_taken_ += count;
                end_ += count;
                continue;
            }
            const ssize_t count = file_->read(buffer_.get() + end_, compressed_block_size - end_);
            if (count < 0) {
                read_error_ = errno;
                if (!file_->damage().empty()) note_damage(file_->damage());  // the file was cut while it was read
                return false;
            }
            file_ = &file_->reader();
            if (count == 0) input_ended_ = true;
            end_ += static_cast<std::size_t>(count);
        }
        return true;
    }

    // The bytes a decoder gave back, then those not yet taken, are read
    // again before the rest of the file: false without memory for them.
    bool read_again(std::string_view given_back) noexcept {
        const std::size_t length = given_back.size() + available() + again_left();
        Memory again = allocate(length);
        if (again == nullptr) return false;
        std::memcpy(again.get(), given_back.data(), given_back.size());
        std::memcpy(again.get() + given_back.size(), next(), available());
        if (again_left() > 0) std::memcpy(again.get() + given_back.size() + available(), again_.get() + again_taken_, again_left());
        again_ = std::move(again);
        again_length_ = length;
        again_taken_ = 0;
        begin_ = end_ = 0;
        offset_ -= given_back.size();
        return true;
    }

    void damaged(std::string_view what, std::string_view member, std::uint64_t at) noexcept {
        char text[note_size];
        note_damage({text, put_text(text, sizeof text, {what, member})}, at);
        state_ = State::damaged;
    }

    // Decodes into `to` until something is produced, a member ends, the
    // data ends or is damaged, or a read fails (read_error_).
    void decode(char* to, std::size_t size, std::size_t& produced) {
        if (state_ == State::between && !start_member()) return;
        for (;;) {
            if (decoder_->decodes_ahead() && available() < compressed_block_size / 2 && !ensure(available() + 1)) return;
            std::size_t consumed = 0;
            const MemberDecoder::Step step =
                decoder_->step(next(), available(), data_ended(), to, size, consumed, produced);
            take(consumed);
            if (step == MemberDecoder::Step::corrupt) {
                return damaged("corrupt data in the ", decoder_->member_name(),
                               member_start_ + decoder_->damaged_member_offset());
            }
            if (step == MemberDecoder::Step::refused) return damaged(decoder_->refusal(), "", member_start_);
            if (step == MemberDecoder::Step::member_end) {
                const std::string_view given_back = decoder_->taken_past_end();
                if (!given_back.empty() && !read_again(given_back)) {
                    return damaged("no memory to decode the compressed data", "", offset_);
                }
                state_ = State::between;
                return;
            }
            if (produced > 0) return;
            if (consumed > 0) continue;
            if (data_ended()) return damaged("unexpected end of the compressed data", "", offset_);
            // No way on with a full buffer: no member needs so much at once.
            if (available() >= compressed_block_size - rewind_room) return damaged("corrupt data in the ", decoder_->member_name(), member_start_);
            if (!ensure(available() + 1)) return;
        }
    }

    // After the zeros that may follow a member, the next member and the
    // decoder of its format; false when there is none (the data ended, or
    // is damaged) or a read failed.
    bool start_member() {
        for (;;) {
            while (available() > 0 && *next() == 0) take(1);
            if (available() > 0) break;
            if (data_ended()) {
                state_ = State::ended;
                return false;
            }
            if (!ensure(1)) return false;
        }
        if (!ensure(format_mark_size)) return false;
        // The first member's format was told where the file was opened.
        const std::string_view mark(reinterpret_cast<const char*>(next()), std::min(available(), format_mark_size));
        const InputFormat format = std::exchange(first_, InputFormat::text);
        MemberDecoder* decoder = nullptr;
        if (!member_decoder(format != InputFormat::text ? format : format_of_content(mark), decoder)) {
            damaged("garbage after the compressed data", "", offset_);
            return false;
        }
        if (decoder == nullptr || !decoder->start()) {
            damaged("no memory to decode the compressed data", "", offset_);
            return false;
        }
        decoder_ = decoder;
        member_start_ = offset_;
        state_ = State::in_member;
        return true;
    }

    // False for a format without members; else `decoder` is the format's,
    // made when its first member is met (nullptr without memory for it),
    // and told the sizes, which for a pipe are read ahead first.
    bool member_decoder(InputFormat format, MemberDecoder*& decoder) {
        const FormatRow* const row = member_format(format);
        if (row == nullptr) return false;
        std::unique_ptr<MemberDecoder>& made = decoders_[static_cast<std::size_t>(format)];
        if (made == nullptr && (made = row->decoder()) != nullptr) {
            read_ahead(made->read_ahead_wanted({reinterpret_cast<const char*>(next()), available()}));
            made->expect_text(text_told_, bytes_told_);
        }
        decoder = made.get();
        return true;
    }

    // An input that tells nothing (a pipe) is read `wanted` bytes ahead,
    // into the bytes to be read again, and the decoder told how many there
    // are (fewer when the input ended in them). A read that fails, or is
    // interrupted, ends the reading ahead: the bytes read are decoded, and
    // the next read fails again.
    void read_ahead(std::size_t wanted) {
        if (wanted == 0 || text_told_ != 0 || bytes_told_ != 0) return;
        // The bytes here and those to be read again come first.
        const std::size_t kept = available() + again_left();
        Memory again = allocate(kept + wanted);
        if (again == nullptr) return;  // decoded as a pipe was before
        std::memcpy(again.get(), next(), available());
        if (again_left() > 0) std::memcpy(again.get() + available(), again_.get() + again_taken_, again_left());
        std::size_t length = kept;
        while (length < kept + wanted && !input_ended_) {
            const ssize_t count = file_->read(again.get() + length, kept + wanted - length);
            if (count < 0) break;
            file_ = &file_->reader();
            if (count == 0) input_ended_ = true;
            length += static_cast<std::size_t>(count);
        }
        again_ = std::move(again);
        again_length_ = length;
        again_taken_ = 0;
        begin_ = end_ = 0;
        bytes_told_ = length;
    }

    ByteSource* file_;
    InputFormat first_;  // of the first member, until it starts
    std::uint64_t text_told_;
    std::uint64_t bytes_told_;
    Memory buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;        // of next(), in the compressed data
    std::uint64_t member_start_ = 0;  // for the damage notes
    bool input_ended_ = false;  // the file's end was read
    Memory again_;              // bytes to be read again, from again_taken_
    std::size_t again_length_ = 0;
    std::size_t again_taken_ = 0;
    int read_error_ = 0;  // of the read that failed in the last decode()
    State state_ = State::between;
    MemberDecoder* decoder_ = nullptr;
    std::unique_ptr<MemberDecoder> decoders_[static_cast<std::size_t>(InputFormat::zip) + 1];  // by format
};

}  // namespace

std::unique_ptr<ByteSource> compressed_source(ByteSource& file, InputFormat first, std::uint64_t text_told,
                                              std::uint64_t bytes_told) {
    std::unique_ptr<CompressedSource> source(new (std::nothrow) CompressedSource(file, first, text_told, bytes_told));
    if (source == nullptr || !source->has_buffer()) return nullptr;
    return source;
}

}  // namespace plovex
