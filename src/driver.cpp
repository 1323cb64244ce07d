// One run of the converter: open both files, convert every record, close
// both files, report.

#include "driver.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "input_stream.hpp"
#include "interrupt.hpp"
#include "output_stream.hpp"
#include "system_calls.hpp"

namespace plovex {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Console text written into the output would corrupt it: when the output
// name reaches standard output (following links: /dev/stdout, /dev/fd/1, or
// the file it is redirected to), every message goes to standard error,
// those of a failed open included. The null device discards both anyway,
// so the console stays where it is there.
bool names_standard_output(const char* output_name) {
    struct stat output_status {};
    struct stat standard_output {};
    if (::stat(output_name, &output_status) != 0 || ::fstat(STDOUT_FILENO, &standard_output) != 0 ||
        !same_file(standard_output, output_status)) {
        return false;
    }
    return !(S_ISCHR(output_status.st_mode) && output_status.st_rdev == makedev(1, 3));
}

// An open that waits (a FIFO with nobody at its other end) comes back when
// an interrupt asks the run to stop; one that came before is not waited out.
FileDescriptor open_file(const char* name, int flags) {
    if (interrupt_signal() != 0) return FileDescriptor();
    return FileDescriptor(::open(name, flags | O_CLOEXEC, 0666));
}

// A regular file is cut to the lines written: the space taken ahead of the
// writes and not written is given back, and the start of a line that a
// failed write left is cut off, so that the file holds whole lines only.
bool cut_to_whole_lines(const FileDescriptor& output_file, const OutputStream& output) {
    const std::size_t unfinished_line = output.unfinished_line();
    const off_t end = ::lseek(output_file.get(), 0, SEEK_CUR);
    if (end < 0) return false;
    if (end < static_cast<off_t>(unfinished_line)) {
        errno = EIO;  // the file is shorter than what was written to it
        return false;
    }
    return ::ftruncate(output_file.get(), end - static_cast<off_t>(unfinished_line)) == 0;
}

}  // namespace

int run_conversion(const char* input_name, const char* output_name, Console console, Parallelism parallelism) {
    OutputStream& messages = names_standard_output(output_name) ? console.error : console.output;
    const auto cannot_open_input = [&](int error_number) {
        report_failure(messages, console.error, {"Unable to open ", input_name, " for input.\n"}, input_name,
                       error_number);
        return exit_failure;
    };
    const auto cannot_open_output = [&](int error_number) {
        report_failure(messages, console.error, {"Unable to open ", output_name, " for output.\n"}, output_name,
                       error_number);
        return exit_failure;
    };
    const auto interrupted = [&](const Progress* progress, bool output_abandoned) {
        report_interrupt(messages, console.error, progress != nullptr && progress->row_open(), output_abandoned);
        return exit_interrupted;
    };

    FileDescriptor input_file = open_file(input_name, O_RDONLY);
    if (interrupt_signal() != 0) return interrupted(nullptr, false);
    if (!input_file.is_open()) return cannot_open_input(errno);
    struct stat input_status {};
    if (::fstat(input_file.get(), &input_status) != 0) return cannot_open_input(errno);
    if (S_ISDIR(input_status.st_mode)) return cannot_open_input(EISDIR);
    // The buffers are taken before anything is changed, so that a run short
    // of memory leaves the old output as it was.
    InputStream input(input_file.get());
    if (!input.has_buffer()) return cannot_open_input(ENOMEM);

    // Not truncated on opening: a second name for the input must be refused
    // before anything of it is lost.
    FileDescriptor output_file = open_file(output_name, O_WRONLY | O_CREAT);
    if (interrupt_signal() != 0) return interrupted(nullptr, false);
    if (!output_file.is_open()) return cannot_open_output(errno);
    struct stat output_status {};
    if (::fstat(output_file.get(), &output_status) != 0) return cannot_open_output(errno);
    const bool regular_output = S_ISREG(output_status.st_mode);
    if (regular_output && same_file(input_status, output_status)) {
        print(messages, {"Unable to open ", output_name, " for output: it is the input file.\n"});
        return exit_failure;
    }
    OutputStream output(output_file.get(), false);
    if (!output.has_buffer()) return cannot_open_output(ENOMEM);
    // Only a file with content is truncated: ext4 flushes a file that was
    // truncated to zero when it is closed, which would cost a new file dearly.
    if (regular_output && output_status.st_size > 0 && ::ftruncate(output_file.get(), 0) != 0) {
        return cannot_open_output(errno);
    }
    Progress progress(messages);

    if (regular_output) output.take_space_ahead();
    const Outcome outcome =
        parallelism.workers > 0 && S_ISREG(input_status.st_mode) &&
                static_cast<std::uint64_t>(input_status.st_size) >= chunks_worth_the_threads * parallelism.chunk_size
            ? convert_records_in_parallel(input, output, progress, parallelism)
            : convert_records(input, output, progress);

    const bool input_closed = input_file.close();
    const int input_close_error = errno;
    const bool output_flushed = output.flush();
    // The first failure of the output is the reason given. If the cut fails
    // after a failed write, the run's message is the same.
    int write_error = output.error();
    const bool output_cut = !regular_output || cut_to_whole_lines(output_file, output);
    if (!output_cut && write_error == 0) write_error = errno;
    const bool output_closed = output_file.close();
    if (!output_closed && write_error == 0) write_error = errno;

    if (outcome == Outcome::interrupted || output.abandoned()) return interrupted(&progress, output.abandoned());
    if (outcome == Outcome::write_failed || !output_flushed || !output_cut || !output_closed) {
        progress.end_open_row();
        report_failure(messages, console.error, {"Unable to write ", output_name, ".\n"}, output_name, write_error);
        return exit_failure;
    }
    if (outcome == Outcome::read_failed || !input_closed) {
        progress.end_open_row();
        report_failure(messages, console.error, {"Unable to read ", input_name, ".\n"}, input_name,
                       outcome == Outcome::read_failed ? input.read_error() : input_close_error);
        return exit_failure;
    }
    print(messages, {"\n", Decimal(progress.records_written()), " logfile lines processed.\n"});
    return exit_success;
}

}  // namespace plovex
