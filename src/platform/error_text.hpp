#pragma once
// The system's text for an errno, in the words this system's users know
// (os_posix.cpp, os_windows.cpp).

namespace plovex {

const char* error_text(int error_number) noexcept;

}  // namespace plovex
