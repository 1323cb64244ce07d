#pragma once
// A compressed input is read as members (gzip) or frames and streams
// (zstd, xz, bzip2), one after another, each in any of these formats. One
// decoder decodes the members of its format, one at a time, and checks
// each against its own checksum.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace plovex {

class MemberDecoder {
public:
    MemberDecoder() = default;
    MemberDecoder(const MemberDecoder&) = delete;
    MemberDecoder& operator=(const MemberDecoder&) = delete;
    virtual ~MemberDecoder() = default;

    // What a member of the format is called in a reason: "gzip member".
    virtual std::string_view member_name() const noexcept = 0;

    // Readies the decoder for a new member: false when there is no memory.
    virtual bool start() noexcept = 0;

    enum class Step { more, member_end, corrupt, refused };
    // One step of decoding: takes `consumed` of the `in_size` bytes at `in`
    // (`input_ended` when no more follow them) and puts `produced` bytes at
    // `to`. Step::member_end once the member ended and its check was right;
    // Step::refused when its header asks for what is not given (refusal()).
    virtual Step step(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
                      std::size_t& consumed, std::size_t& produced) noexcept = 0;

    // How much text the whole input tells it holds (a gzip trailer's size)
    // and how many bytes it is (a file's size, an archive's entry's): 0 for
    // what it does not tell. Given before the first member starts.
    virtual void expect_text(std::uint64_t /*text*/, std::uint64_t /*bytes*/) noexcept {}

    // The bytes of an input that tells nothing (a pipe) to be read ahead
    // before the first member starts, so that expect_text() tells how many
    // there are, or that there are at least as many: 0 for none. `first`
    // holds the first member's bytes read so far.
    virtual std::size_t read_ahead_wanted(std::string_view /*first*/) const noexcept { return 0; }

    // Whether the decoder works ahead on threads of its own, which decode
    // only the input they were given: it is then given more before every
    // step, not only once it can go no further.
    virtual bool decodes_ahead() const noexcept { return false; }

    // After Step::member_end: the bytes the decoder took past the member's
    // end, to be read again as the data that follows it. A decoder that
    // took members ahead of their turn gives them back when one of them
    // is to be decoded again in order.
    virtual std::string_view taken_past_end() const noexcept { return {}; }

    // After Step::corrupt: where the damaged member starts, from where the
    // decoder was started. A decoder that takes a run of members as one
    // names the one that holds the damage.
    virtual std::uint64_t damaged_member_offset() const noexcept { return 0; }

    // Why the last member was refused: what its header asks for.
    std::string_view refusal() const noexcept { return {refusal_, refusal_length_}; }

    // No window, dictionary or other state that a member asks for may take
    // more than this: zstd's own default limit.
    static constexpr std::size_t memory_limit = std::size_t{128} << 20;

protected:
    // "the MEMBER needs WHAT N MiB, more than the 128 MiB allowed", N
    // rounded up: `bytes` over memory_limit.
    Step refuse_size(std::string_view what, std::uint64_t bytes) noexcept;
    // "the MEMBER needs WHAT NUMBER".
    Step refuse_number(std::string_view what, std::uint64_t number) noexcept;

private:
    char refusal_[160]{};
    std::size_t refusal_length_ = 0;
};

using MakeDecoder = std::unique_ptr<MemberDecoder> (*)();

}  // namespace plovex
