// plovex <infile> <outfile>: converts a legacy access log, one request of ten
// space-separated tokens per line, into Common Log Format.

#include <cerrno>
#include <new>
#include <unistd.h>

#include "command_line.hpp"
#include "console.hpp"
#include "driver.hpp"
#include "interrupt.hpp"
#include "output_stream.hpp"
#include "parallel_pass.hpp"

using namespace plovex;

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

Buffering console_buffering(int fd) { return ::isatty(fd) == 1 ? Buffering::line : Buffering::full; }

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
    OutputStream standard_output(STDOUT_FILENO, console_buffering(STDOUT_FILENO));
    OutputStream standard_error(STDERR_FILENO, console_buffering(STDERR_FILENO));
    if (!standard_output.has_buffer() || !standard_error.has_buffer()) {
        report_no_memory();
        return exit_failure;
    }
    if (!install_interrupt_handlers()) {
        report_failure(standard_error, standard_error, {"Unable to catch interrupts.\n"}, "sigaction", errno);
        standard_error.flush();
        return exit_failure;
    }

    std::vector<std::string> arguments;
    try {
        arguments = expand_response_files(argc, argv);
    } catch (const std::bad_alloc&) {
        report_no_memory();
        return exit_failure;
    }
    // No run has started yet: a response file that waited (a FIFO) was
    // left for the interrupt.
    RunEnd end = RunEnd::failed;
    if (interrupt_signal() != 0) end_interrupted(standard_output, standard_error, end);

    int status = exit_usage;
    if (arguments.size() == 3) {
        end = run_conversion(arguments[1].c_str(), arguments[2].c_str(), {standard_output, standard_error},
                             default_parallelism());
        status = end == RunEnd::converted ? exit_success : exit_failure;
    } else {
        print(standard_output, {"Usage: plovex <infile> <outfile>\n"});
    }

    const bool output_flushed = standard_output.flush();
    const bool error_flushed = standard_error.flush();
    // A signal that came after the run's last look for one (while the last
    // lines were written or the summary printed) ends the process too.
    if (interrupt_signal() != 0) end_interrupted(standard_output, standard_error, end);
    if (!(output_flushed && error_flushed) && status == exit_success) status = exit_failure;
    return status;
}
