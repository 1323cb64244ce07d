#pragma once
// Names as the console shows them: a file's, or an entry's inside an
// archive.

#include <cstddef>
#include <string_view>

namespace plovex {

// How a name's backslash is shown: escaped, where a name may hold one as
// any other byte (Linux's, an archive entry's); or as itself, where it
// separates folders and no name holds a control byte (Windows').
enum class Backslash { escaped, separator };

// A name as the console shows it: its control bytes (0x00-0x1F, 0x7F, and
// the C1 controls 0x80-0x9F, raw or in UTF-8) shown escaped, as \n, \e or
// \033, and the backslash as \\ unless it is the separator, so that a name
// cannot move the cursor, set a terminal's title or fake a line of the
// console, and every escape reads one way; every other byte as it is. A
// name longer than a path can be is cut, with "..." after it.
class ShownName {
public:
    explicit ShownName(std::string_view name, Backslash backslash = Backslash::escaped) noexcept;
    ShownName(const ShownName&) = delete;
    ShownName& operator=(const ShownName&) = delete;
    operator std::string_view() const noexcept { return {text_, length_}; }

private:
    static constexpr std::size_t most_name_bytes = 4096;
    char text_[4 * most_name_bytes + 3]{};
    std::size_t length_ = 0;
};

}  // namespace plovex
