#pragma once
// What the tests ask of the system and the converter never does: files of
// no name, the bytes a file takes on its disk, and how a removal goes.

#include <cstdint>

namespace plovex::testing {

// A new file of no name, open to read and write, gone once closed: its
// descriptor, or -1.
int open_anonymous_file() noexcept;

// The bytes the file on `fd` takes on its disk, or -1.
std::int64_t allocated_bytes(int fd) noexcept;

// Where the removal of a created file goes by the name it was opened by
// (wine's, not Windows'): a file whose folder was renamed meanwhile is left.
bool removes_by_name() noexcept;

}  // namespace plovex::testing
