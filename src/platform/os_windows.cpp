// Windows' side of os.hpp. Names are UTF-8 in the converter and UTF-16 at
// the system; descriptors are the C runtime's, in binary mode, over handles
// opened here with CreateFileW.

#include "platform/os.hpp"

#include <algorithm>
#include <cwchar>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string_view>
#include <emmintrin.h>
#include <windows.h>

#include "platform/error_text.hpp"
#include "platform/interrupt.hpp"
#include "text/byte_scan.hpp"

namespace plovex {
namespace {

// The longest name Windows takes, in UTF-16 units.
constexpr std::size_t most_name_units = 32768;
using WideName = wchar_t[most_name_units];

// The UTF-8 name in UTF-16: false (errno EILSEQ or ENAMETOOLONG) when it
// is not UTF-8 or too long. Such a name comes from a response file saved
// in another code page (ANSI's café.log): no file has it.
bool widen(const char* name, WideName& wide) noexcept {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, most_name_units);
    if (units > 0) return true;
    errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    return false;
}

std::string narrow(std::wstring_view wide) {
    std::string text;
    if (wide.empty()) return text;
    const int size = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}

int errno_of(DWORD error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_OPERATION_ABORTED: return EINTR;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

int fail(DWORD error) noexcept {
    errno = errno_of(error);
    return -1;
}

HANDLE handle_of(int fd) noexcept { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int status_of(HANDLE handle, FileStatus& status) noexcept {
    status = FileStatus{};
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: {
        // The calls of Windows 8 (GetFileInformationByHandle fails under
        // wine on a standard handle that is a file).
        FILE_STANDARD_INFO standard{};
        FILE_ID_INFO identity{};
        if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0 ||
            GetFileInformationByHandleEx(handle, FileIdInfo, &identity, sizeof identity) == 0) {
            return errno_of(GetLastError());
        }
        status.kind = standard.Directory != 0 ? FileKind::directory : FileKind::regular;
        status.size = standard.EndOfFile.QuadPart;
        status.device = identity.VolumeSerialNumber;
        // NTFS's numbers have 64 bits, ReFS's 128.
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof identity.FileId);
        std::memcpy(halves, &identity.FileId, sizeof halves);
        status.number = halves[0] ^ halves[1];
        return 0;
    }
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        status.kind = GetConsoleMode(handle, &mode) != 0 ? FileKind::other : FileKind::null_device;
        return 0;
    }
    case FILE_TYPE_UNKNOWN:
        if (GetLastError() != NO_ERROR) return errno_of(GetLastError());
        return 0;
    default: return 0;  // a pipe
    }
}

// A handle over which the C runtime gives a descriptor, or -1. A folder is
// refused with access denied, which is said as Linux says it.
int descriptor_of(HANDLE handle, const WideName& name, int flags) noexcept {
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(name) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
            return -1;
        }
        return fail(error);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The files a wildcard matches, folders left out, in the order dir lists
// them (by name, case aside), each with the folder part as it was typed;
// the argument itself when none matches.
void expand_wildcards(const std::wstring& argument, std::vector<std::string>& arguments, std::vector<bool>& matched) {
    const std::size_t folder_end = argument.find_last_of(L"\\/:");
    const std::wstring folder = folder_end == std::wstring::npos ? L"" : argument.substr(0, folder_end + 1);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(argument.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
        } while (FindNextFileW(search, &found) != 0);
        FindClose(search);
    }
    if (names.empty()) {
        arguments.push_back(narrow(argument));
        matched.push_back(false);
        return;
    }
    // Two names that differ in case alone (a folder that wine shows from
    // Linux) keep an order of their own.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        const int order = CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE);
        return order != CSTR_EQUAL ? order == CSTR_LESS_THAN : a < b;
    });
    for (const std::wstring& name : names) arguments.push_back(narrow(folder + name));
    matched.resize(arguments.size(), true);
}

HANDLE main_thread = nullptr;

// Runs on a thread of its own: the request is recorded, and a read or write
// that the main thread is blocked in is cancelled, so that the pass sees it.
BOOL WINAPI record_control(DWORD control) noexcept {
    switch (control) {
    case CTRL_C_EVENT: record_stop_request(SIGINT); break;
    case CTRL_BREAK_EVENT: record_stop_request(SIGBREAK); break;
    default: return FALSE;
    }
    if (main_thread != nullptr) CancelSynchronousIo(main_thread);
    return TRUE;
}

UINT console_code_page = 0;

void restore_console_code_page() noexcept {
    if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

// A call cancelled by a stop request, or cut short by one, is interrupted.
ssize_t interrupted_or(ssize_t result) noexcept {
    if (result < 0 && interrupt_signal() != 0) errno = EINTR;
    return result;
}

// A read or write at `offset`: on a handle that is not overlapped the call
// moves its position too, which is put back where it stood.
template <typename Call> ssize_t at_offset(int fd, off_t offset, Call call) noexcept {
    const off_t at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    OVERLAPPED from{};
    from.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    from.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD count = 0;
    const bool done = call(handle_of(fd), &from, count);
    const DWORD error = GetLastError();
    if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    if (done) return count;
    if (error == ERROR_HANDLE_EOF) return 0;
    return fail(error);
}

}  // namespace

int file_status(int fd, FileStatus& status) noexcept {
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return EBADF;
    return status_of(handle, status);
}

int file_size(int fd, std::int64_t& size) noexcept {
    LARGE_INTEGER end{};
    if (GetFileSizeEx(handle_of(fd), &end) == 0) return errno_of(GetLastError());
    size = end.QuadPart;
    return 0;
}

int named_file_status(const char* name, FileStatus& status) noexcept {
    static WideName wide;
    if (!widen(name, wide)) return errno;
    const HANDLE handle = CreateFileW(wide, 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    const int error = status_of(handle, status);
    CloseHandle(handle);
    return error;
}

// Only files on a disk have an identity to compare: two pipes or consoles
// are not the same file.
bool same_file(const FileStatus& a, const FileStatus& b) noexcept {
    const auto on_disk = [](const FileStatus& s) { return s.kind == FileKind::regular || s.kind == FileKind::directory; };
    return on_disk(a) && on_disk(b) && a.device == b.device && a.number == b.number;
}

int open_to_read(const char* name) noexcept {
    static WideName wide;
    if (!widen(name, wide)) return -1;
    const HANDLE handle = CreateFileW(wide, GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return descriptor_of(handle, wide, _O_RDONLY);
}

OutputPlace::~OutputPlace() = default;

// A file it makes is opened with the right to delete it, which the
// clean-up uses on that very handle.
int open_to_write(const char* name, OutputPlace& place) noexcept {
    static WideName wide;
    if (!widen(name, wide)) return -1;
    place.name_ = name;
    HANDLE handle = CreateFileW(wide, GENERIC_WRITE | DELETE, share_all, nullptr, CREATE_NEW, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        place.created_ = true;
    } else if (GetLastError() == ERROR_FILE_EXISTS) {
        handle = CreateFileW(wide, GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS, 0, nullptr);
    }
    return descriptor_of(handle, wide, _O_WRONLY);
}

// Deleted when its last handle closes.
void remove_created_file(const OutputPlace& place, int fd, const FileStatus& /*status*/) noexcept {
    if (!place.created_) return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    (void)SetFileInformationByHandle(handle_of(fd), FileDispositionInfo, &disposition, sizeof disposition);
}

// LockFileEx's lock is the file object's: others cannot lock it, nor (on
// Windows, not under wine) write the range it covers, the whole file.
bool locked_by_another_run(int fd, bool /*shared*/) noexcept {
    OVERLAPPED from_start{};
    return LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &from_start) == 0 &&
           GetLastError() == ERROR_LOCK_VIOLATION;
}

// Made by GetTempFileNameW in the folder, opened to be deleted with its
// last handle.
int open_scratch_file(const char* beside) noexcept {
    static WideName folder;
    if (beside != nullptr) {
        if (!widen(beside, folder)) return -1;
        wchar_t* slash = nullptr;
        for (wchar_t* at = folder; *at != L'\0'; ++at) {
            if (*at == L'\\' || *at == L'/') slash = at;
        }
        if (slash != nullptr) {
            slash[1] = L'\0';
        } else {
            std::wcscpy(folder, L".");
        }
    } else if (GetTempPathW(most_name_units, folder) == 0) {
        return fail(GetLastError());
    }
    static WideName name;
    if (GetTempFileNameW(folder, L"plv", 0, name) == 0) return fail(GetLastError());
    const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        (void)DeleteFileW(name);
        return fail(error);
    }
    return descriptor_of(handle, name, _O_RDWR);
}

ssize_t copy_file_part(int /*from*/, off_t /*from_offset*/, int /*to*/, std::size_t /*length*/) noexcept {
    errno = ENOSYS;
    return -1;
}

ssize_t read_file(int fd, void* buffer, std::size_t size) noexcept {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
    return interrupted_or(_read(fd, buffer, count));
}

// A pipe whose reader has gone ends the process at once and quietly, as
// SIGPIPE's default action does on Linux, with the status a POSIX shell
// shows for that (128 and SIGPIPE's 13); the C runtime's _write would say
// EINVAL. Windows says the pipe is being closed, wine that it is not
// connected.
ssize_t write_file(int fd, const void* buffer, std::size_t size) noexcept {
    constexpr UINT broken_pipe_status = 141;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX));
    DWORD count = 0;
    if (WriteFile(handle_of(fd), buffer, wanted, &count, nullptr) != 0) return count;
    const DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        restore_console_code_page();
        TerminateProcess(GetCurrentProcess(), broken_pipe_status);
    }
    return interrupted_or(fail(error));
}

// One write a part, up to the first that is cut short.
ssize_t write_parts(int fd, const iovec* parts, int count) noexcept {
    ssize_t written = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t result = write_file(fd, parts[i].iov_base, parts[i].iov_len);
        if (result < 0) return written > 0 ? written : result;
        written += result;
        if (static_cast<std::size_t>(result) < parts[i].iov_len) break;
    }
    return written;
}

int close_file(int fd) noexcept { return _close(fd); }

bool space_ahead_helps(int /*fd*/) noexcept { return true; }

// The allocation of the file, its end unchanged.
int take_space(int fd, off_t offset, off_t length) noexcept {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = offset + length;
    if (SetFileInformationByHandle(handle_of(fd), FileAllocationInfo, &allocation, sizeof allocation) == 0) {
        return fail(GetLastError());
    }
    return 0;
}

ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) noexcept {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX));
    return at_offset(fd, offset, [&](HANDLE handle, OVERLAPPED* from, DWORD& count) {
        return ReadFile(handle, buffer, wanted, &count, from) != 0;
    });
}

ssize_t write_at(int fd, const void* buffer, std::size_t size, off_t offset) noexcept {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX));
    return at_offset(fd, offset, [&](HANDLE handle, OVERLAPPED* from, DWORD& count) {
        return WriteFile(handle, buffer, wanted, &count, from) != 0;
    });
}

off_t seek_file(int fd, off_t offset, int whence) noexcept { return _lseeki64(fd, offset, whence); }

int truncate_file(int fd, off_t size) noexcept {
    const errno_t error = _chsize_s(fd, size);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

bool read_would_wait(int fd) noexcept {
    const HANDLE handle = handle_of(fd);
    DWORD available = 0;
    return GetFileType(handle) == FILE_TYPE_PIPE && PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) != 0 &&
           available == 0;
}

const char* const null_device_name = "NUL";

// A standard handle that is missing is the null device; every one is in
// binary mode, and a console shows UTF-8, as the names are.
int guard_standard_descriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle == -1 || handle == -2) {
            const int opened = _open(null_device_name, (fd == 0 ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
            if (opened < 0) return errno;
            if (opened != fd && (_dup2(opened, fd) != 0 || _close(opened) != 0)) return errno;
        }
        if (_setmode(fd, _O_BINARY) < 0) return errno;
    }
    if (is_terminal(1) || is_terminal(2)) {
        console_code_page = GetConsoleOutputCP();
        if (console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
            std::atexit(restore_console_code_page);
        } else {
            console_code_page = 0;
        }
    }
    return 0;
}

int open_null_device() noexcept { return _open(null_device_name, _O_WRONLY | _O_BINARY | _O_NOINHERIT); }

int duplicate_descriptor(int fd) noexcept { return _dup(fd); }

// cmd.exe's >> puts the handle at the end before the run starts.
off_t write_start(int fd, const FileStatus& /*status*/) noexcept { return _lseeki64(fd, 0, SEEK_CUR); }

bool is_terminal(int fd) noexcept {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(fd), &mode) != 0;
}

// A process has one console.
bool same_terminal(int a, int b) noexcept { return is_terminal(a) && is_terminal(b); }

bool names_standard_input(const char* input_name) noexcept { return std::strcmp(input_name, "-") == 0; }

// The command line split as Microsoft's C runtime splits it: spaces and
// tabs between words; quotes group and are dropped, "" inside quotes is
// one quote; 2n backslashes before a quote are n, 2n+1 are n and the quote
// itself; other backslashes are themselves. The program's name ends at its
// closing quote or first space. A word with a * or ? is a wildcard,
// expanded as DOS's runtime did, since cmd.exe does not; quoted too, since
// no Windows name holds either, so that a folder with a space can hold one.
// Where the C runtime's text would puzzle: "Resource device" for a file
// another program holds, "Illegal byte sequence" for a name that no file has.
const char* error_text(int error_number) noexcept {
    switch (error_number) {
    case EBUSY: return "it is open in another program, which does not share it";
    case EILSEQ: return "no file can have this name: it is not UTF-8 (save the response file as UTF-8)";
    default: return std::strerror(error_number);
    }
}

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/, std::vector<bool>& matched) {
    std::vector<std::string> arguments;
    matched.clear();
    const wchar_t* at = GetCommandLineW();
    std::wstring word;
    if (*at == L'"') {
        for (++at; *at != L'\0' && *at != L'"'; ++at) word += *at;
        if (*at == L'"') ++at;
    } else {
        for (; *at != L'\0' && *at != L' ' && *at != L'\t'; ++at) word += *at;
    }
    arguments.push_back(narrow(word));
    matched.push_back(false);
    for (;;) {
        while (*at == L' ' || *at == L'\t') ++at;
        if (*at == L'\0') break;
        word.clear();
        bool in_quotes = false;
        while (*at != L'\0' && (in_quotes || (*at != L' ' && *at != L'\t'))) {
            std::size_t backslashes = 0;
            while (*at == L'\\') {
                ++backslashes;
                ++at;
            }
            if (*at == L'"') {
                word.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    word += L'"';
                } else if (in_quotes && at[1] == L'"') {
                    word += L'"';
                    ++at;
                } else {
                    in_quotes = !in_quotes;
                }
                ++at;
            } else {
                word.append(backslashes, L'\\');
                if (backslashes == 0) word += *at++;
            }
        }
        if (word.find_first_of(L"*?") != std::wstring::npos) {
            expand_wildcards(word, arguments, matched);
        } else {
            arguments.push_back(narrow(word));
            matched.push_back(false);
        }
    }
    return arguments;
}

bool install_interrupt_handlers() noexcept {
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        main_thread = nullptr;
    }
    if (SetConsoleCtrlHandler(record_control, TRUE) != 0) return true;
    errno = errno_of(GetLastError());
    return false;
}

// A positive status, 128 and the signal's number as a POSIX shell shows it
// (130 for Ctrl-C, 149 for Ctrl-Break), so that a batch file's `if
// errorlevel 1` sees the run fail; STATUS_CONTROL_C_EXIT is negative to it.
void end_by_signal(int signal_number) noexcept {
    restore_console_code_page();
    ExitProcess(static_cast<UINT>(128 + signal_number));
}

const char* signal_name(int signal_number) noexcept { return signal_number == SIGBREAK ? "SIGBREAK" : "SIGINT"; }

// The console's handler has a thread of its own: nothing to leave.
StopRequestsLeft::StopRequestsLeft() noexcept : left_(true) {}
StopRequestsLeft::~StopRequestsLeft() = default;

Backslash names_backslash() noexcept { return Backslash::separator; }

unsigned cpus_to_run_on() noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

void share_malloc_arenas_under_a_limit() noexcept {}

long coarse_seconds() noexcept {
    constexpr ULONGLONG per_second = 1000;
    return static_cast<long>(GetTickCount64() / per_second);
}

// std::atomic::wait hangs under mingw's runtime; WaitOnAddress is the
// system's own. It may return early: every caller loads again and loops.
void wait_while(const std::atomic<std::uint32_t>& value, std::uint32_t old) noexcept {
    static_assert(sizeof value == sizeof old);
    if (value.load(std::memory_order_acquire) != old) return;
    WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&value), &old, sizeof old, INFINITE);
}

void wake_all(std::atomic<std::uint32_t>& value) noexcept { WakeByAddressAll(&value); }

void wake_one(std::atomic<std::uint32_t>& value) noexcept { WakeByAddressSingle(&value); }

const char* const libarchive_name = "libarchive.dll";

// From plovex's own folder or the system's only, never the current folder.
void* load_libarchive() noexcept {
    return LoadLibraryExW(L"libarchive.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* library_function(void* library, const char* name) noexcept {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Sixteen bytes a step (SSE2, which every x86-64 has).
const char* find_first_byte(const char* bytes, char byte, std::size_t length) noexcept {
    constexpr std::size_t step = sizeof(__m128i);
    const __m128i wanted = _mm_set1_epi8(byte);
    std::size_t at = 0;
    for (; at + step <= length; at += step) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        if (found != 0) return bytes + at + std::countr_zero(found);
    }
    for (; at < length; ++at) {
        if (bytes[at] == byte) return bytes + at;
    }
    return nullptr;
}

// An LF is near the end of what is written.
const char* find_last_byte(const char* bytes, char byte, std::size_t length) noexcept {
    for (std::size_t i = length; i > 0; --i) {
        if (bytes[i - 1] == byte) return bytes + i - 1;
    }
    return nullptr;
}

}  // namespace plovex
