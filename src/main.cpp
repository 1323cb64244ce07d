// plovex <infile> <outfile>: converts a legacy access log, one request of ten
// space-separated tokens per line, into Common Log Format.

#include <csignal>
#include <string_view>
#include <unistd.h>

#include "command_line.hpp"
#include "driver.hpp"
#include "interrupt.hpp"
#include "text_stream.hpp"

namespace {

using namespace plovex;

void report(std::string_view text) {
    OutputStream error(STDERR_FILENO, false);
    print(error, {text});
    error.flush();
}

}  // namespace

int main(int argc, char** argv) {
    OutputStream console(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
    if (!install_interrupt_handlers()) {
        report("Unable to catch interrupts.\n");
        return exit_failure;
    }

    const auto arguments = expand_response_files(argc, argv);
    int status = exit_usage;
    if (arguments.size() == 3) {
        status = run_conversion(arguments[1].c_str(), arguments[2].c_str(), console);
    } else {
        print(console, {"Usage: plovex <infile> <outfile>\n"});
    }

    if (!console.flush() && status == exit_success) status = exit_failure;
    if (status == exit_interrupted) {
        report(interrupt_signal() == SIGTERM ? "Interrupted by SIGTERM.\n" : "Interrupted by SIGINT.\n");
    }
    return status;
}
