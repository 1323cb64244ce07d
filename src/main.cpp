// plovex <infile> <outfile>: converts a legacy access log, one request of ten
// space-separated tokens per line, into Common Log Format.

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <optional>
#include <unistd.h>

#include "command_line.hpp"
#include "console.hpp"
#include "driver.hpp"
#include "interrupt.hpp"
#include "output_stream.hpp"
#include "parallel_pass.hpp"
#include "standard_files.hpp"
#include "system_calls.hpp"

using namespace plovex;

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

Buffering console_buffering(int fd) { return ::isatty(fd) == 1 ? Buffering::line : Buffering::timed; }

// The console of a run into `output_name`: no text of it may enter the
// output. `discarded`, over the null device, takes it when it may go
// nowhere else.
Console console_for(const char* output_name, OutputStream& standard_output, OutputStream& standard_error,
                    std::optional<OutputStream>& discarded, FileDescriptor& null_device) {
    switch (console_route(output_name)) {
    case ConsoleRoute::apart: return {standard_output, standard_error};
    case ConsoleRoute::all_to_error: return {standard_error, standard_error};
    case ConsoleRoute::all_to_output: return {standard_output, standard_output};
    case ConsoleRoute::nowhere: break;
    }
    null_device = FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    discarded.emplace(null_device.get());
    return {*discarded, *discarded};
}

// Reports the interrupt, unless the run did, and ends the process by its
// signal at the default action, so that the loop or script that ran
// plovex stops too.
[[noreturn]] void end_interrupted(OutputStream& marks, OutputStream& error, RunEnd end) {
    if (end != RunEnd::interrupted) report_interrupt(marks, error, MarksRow::closed, OutputEnd::whole_lines);
    error.flush();
    end_by_signal(interrupt_signal());
}

}  // namespace

int main(int argc, char** argv) {
    share_malloc_arenas_under_a_limit();
    OutputStream standard_output(STDOUT_FILENO, console_buffering(STDOUT_FILENO));
    OutputStream standard_error(STDERR_FILENO, console_buffering(STDERR_FILENO));
    if (!standard_output.has_buffer() || !standard_error.has_buffer()) {
        report_no_memory();
        return exit_failure;
    }
    // Before anything is opened.
    if (const int error = guard_standard_descriptors()) {
        report_reason(standard_error, "/dev/null", error);
        standard_error.flush();
        return exit_failure;
    }
    if (!install_interrupt_handlers()) {
        report_failure(standard_error, standard_error, {"Unable to catch interrupts.\n"}, "sigaction", errno);
        standard_error.flush();
        return exit_failure;
    }

    CommandLine command_line;
    try {
        command_line = expand_response_files(argc, argv);
    } catch (const std::bad_alloc&) {
        report_no_memory();
        return exit_failure;
    }
    const std::vector<std::string>& arguments = command_line.arguments;
    // No run has started yet: a response file that waited (a FIFO) was
    // left for the interrupt.
    RunEnd end = RunEnd::failed;
    if (interrupt_signal() != 0) end_interrupted(standard_output, standard_error, end);

    const bool run = arguments.size() == 3 && command_line.refusal == nullptr;
    std::optional<OutputStream> discarded;
    FileDescriptor null_device;
    const Console console = run ? console_for(arguments[2].c_str(), standard_output, standard_error, discarded,
                                              null_device)
                                : Console{standard_output, standard_error};
    int status = exit_usage;
    if (run) {
        end = run_conversion(arguments[1].c_str(), arguments[2].c_str(), console, default_parallelism());
        status = end == RunEnd::converted ? exit_success : exit_failure;
    } else {
        print(standard_output, {"Usage: plovex <infile> <outfile>\n"});
        if (command_line.refusal != nullptr) {
            standard_output.flush();  // before the reason, where both reach one file or terminal
            report_reason(standard_error, ShownName(command_line.response_file), command_line.refusal);
        }
    }

    const bool console_flushed = !discarded || discarded->flush();
    const bool output_flushed = standard_output.flush();
    if (!output_flushed && &console.reasons == &standard_error) {
        report_reason(standard_error, "standard output", standard_output.error());
    }
    const bool error_flushed = standard_error.flush();
    // A signal that came after the run's last look for one (while the last
    // lines were written or the summary printed) ends the process too.
    if (interrupt_signal() != 0) end_interrupted(console.messages, console.reasons, end);
    if (!(console_flushed && output_flushed && error_flushed) && status == exit_success) status = exit_failure;
    return status;
}
