#pragma once
// Raw deflate data decoded in order by the library that reads gzip members
// (ISA-L where the target has it, else zlib), from any block's start, with
// the text before it as its window: where a member decoded on every core
// goes on in order, so that its damage is found as in order.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plovex {

class RawInflate {
public:
    RawInflate() noexcept;
    RawInflate(const RawInflate&) = delete;
    RawInflate& operator=(const RawInflate&) = delete;
    ~RawInflate();

    // False without memory for the library's state.
    bool ready() const noexcept;

    // The next step() starts at bit `skip` (below 8) of the first byte it
    // is given, after `window` (at most 32 KiB) of text.
    void start(unsigned skip, const unsigned char* window, std::size_t window_size) noexcept;

    enum class Step { more, end, corrupt };
    // Takes `consumed` of the `size` bytes at `in`, puts `produced` at `to`.
    // Step::end once the last block ended: bytes_past_end() of those taken
    // in this step and the ones before are after it.
    Step step(const unsigned char* in, std::size_t size, char* to, std::size_t room, std::size_t& consumed,
              std::size_t& produced) noexcept;
    std::size_t bytes_past_end() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace plovex
