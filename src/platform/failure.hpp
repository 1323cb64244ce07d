#pragma once
// Why something failed, as one small value carried from where it happened
// to the one report: the errno of the call that failed (0: nothing did),
// and, where the data, a library or the run had words for it (damage, a
// refusal), the reason in those words, the place in the bytes where it
// applies written into them. A report says the words, or the system's
// text for the errno.

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/error_text.hpp"
#include "text/fixed_text.hpp"

namespace plovex {

class Failure {
public:
    // Room for a reason that names a file inside nested archives.
    static constexpr std::size_t reason_size = 1024;

    Failure() noexcept = default;
    // A call that failed with `error_number`.
    static Failure of_errno(int error_number) noexcept {
        Failure failure;
        failure.error_ = error_number;
        return failure;
    }
    // Damage (EIO) or a refusal in words, pieces one after another.
    static Failure because(std::initializer_list<std::string_view> words, int error_number = EIO) noexcept {
        Failure failure;
        failure.error_ = error_number;
        failure.length_ = put_text(failure.words_, reason_size, words);
        return failure;
    }

    explicit operator bool() const noexcept { return error_ != 0; }
    int error_number() const noexcept { return error_; }
    // A stop signal came while the call waited: the run ends as interrupted.
    bool interrupted() const noexcept { return error_ == EINTR && length_ == 0; }
    bool has_words() const noexcept { return length_ > 0; }
    // The words, or the system's text for the errno.
    std::string_view reason() const noexcept {
        return length_ > 0 ? std::string_view(words_, length_) : std::string_view(error_text(error_));
    }

private:
    int error_ = 0;
    std::size_t length_ = 0;
    char words_[reason_size]{};
};

}  // namespace plovex
