// plovex <infile> <outfile>: converts a legacy access log, one request of ten
// space-separated tokens per line, into Common Log Format.

#include <new>
#include <unistd.h>

#include "command_line.hpp"
#include "console.hpp"
#include "driver.hpp"
#include "interrupt.hpp"
#include "output_stream.hpp"
#include "parallel_pass.hpp"

using namespace plovex;

int main(int argc, char** argv) {
    OutputStream standard_output(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
    OutputStream standard_error(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
    if (!standard_output.has_buffer() || !standard_error.has_buffer()) {
        report_no_memory();
        return exit_failure;
    }
    if (!install_interrupt_handlers()) {
        print(standard_error, {"Unable to catch interrupts.\n"});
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
    int status = exit_usage;
    if (arguments.size() == 3) {
        status = run_conversion(arguments[1].c_str(), arguments[2].c_str(), {standard_output, standard_error},
                                default_parallelism());
    } else {
        print(standard_output, {"Usage: plovex <infile> <outfile>\n"});
    }

    const bool output_flushed = standard_output.flush();
    const bool error_flushed = standard_error.flush();
    // A signal that came after the run's last look for one (while the last
    // lines were written or the summary printed) ends the process by it too,
    // so that the loop or script that ran plovex stops.
    if (interrupt_signal() != 0) {
        if (status != exit_interrupted) {
            report_interrupt(standard_output, standard_error, false, false);
            standard_error.flush();
        }
        end_by_signal(interrupt_signal());
    }
    if (!(output_flushed && error_flushed) && status == exit_success) status = exit_failure;
    return status;
}
