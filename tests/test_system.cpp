#include "test_system.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#endif

namespace plovex::testing {

#if defined(_WIN32)

// In the temporary folder, deleted when closed.
int open_anonymous_file() noexcept {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"plx", 0, name) == 0) return -1;
    const HANDLE handle =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

std::int64_t allocated_bytes(int fd) noexcept {
    FILE_STANDARD_INFO standard{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0) return -1;
    return standard.AllocationSize.QuadPart;
}

bool removes_by_name() noexcept {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#else

int open_anonymous_file() noexcept { return ::memfd_create("plovex-test", MFD_CLOEXEC); }

std::int64_t allocated_bytes(int fd) noexcept {
    constexpr std::int64_t block = 512;  // st_blocks counts these
    struct stat status {};
    if (::fstat(fd, &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_blocks) * block;
}

bool removes_by_name() noexcept { return false; }

#endif

}  // namespace plovex::testing
