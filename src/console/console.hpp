#pragma once
// What a run shows on the console: its messages, and the progress marks as
// the records are written.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "text/fixed_text.hpp"
#include "console/console_stream.hpp"
#include "text/shown_name.hpp"

namespace plovex {

// Where a run's console texts go: `messages` takes the marks, the progress
// lines, the summary and the failure messages, `reasons` the reason after
// a failure and the report of an interrupt. Standard output and standard
// error, unless the output file is one of them (OutputTarget::route).
struct Console {
    ConsoleStream& messages;
    ConsoleStream& reasons;
};

// The converter's own texts, its line end CR LF unless --lf.
void print(ConsoleStream& console, std::initializer_list<std::string_view> texts);
// Texts of the kind today's tools print, LF as LF: the help, the version,
// and on standard error the reasons and the report of an interrupt.
void print_with_lf(ConsoleStream& console, std::initializer_list<std::string_view> texts);

// A failure's message on the run's messages stream, then on standard error
// the reason in the form Unix tools give it, "plovex: NAME: REASON", REASON
// being the system's text for `error_number`.
void report_failure(ConsoleStream& messages, ConsoleStream& error, std::initializer_list<std::string_view> message,
                    std::string_view name, int error_number);
// The same, with a reason of the run's own words.
void report_failure(ConsoleStream& messages, ConsoleStream& error, std::initializer_list<std::string_view> message,
                    std::string_view name, std::string_view reason);
// The reason alone: "plovex: NAME: REASON".
void report_reason(ConsoleStream& error, std::string_view name, int error_number);
void report_reason(ConsoleStream& error, std::string_view name, std::string_view reason);

// Whether marks stand after the last progress text.
enum class MarksRow { closed, open };
// Whether a blocked write of the output was given up.
enum class OutputEnd { whole_lines, given_up };

// "Interrupted by SIGINT." (or SIGTERM, SIGHUP) on standard error, or
// "Interrupted by SIGINT; the output may end inside a line." when a blocked
// write was given up. The marks shown so far come first; when a row of them
// is open on the very terminal the report goes to, the report starts a line
// of its own.
void report_interrupt(ConsoleStream& marks, ConsoleStream& error, MarksRow row, OutputEnd output_end);

// "plovex: Cannot allocate memory" on standard error, for a run that has no
// memory for its console streams: written straight to the descriptor.
void report_no_memory() noexcept;

// Whether a run shows its progress (--quiet: the closing count alone).
enum class Marks { shown, none };

// records_written, and the marks it shows: "*" after every 100th record,
// and " N lines processed" with a line end after every 5000th, so that a
// row of 50 marks is closed by its progress text.
class Progress {
public:
    explicit Progress(ConsoleStream& console, Marks marks = Marks::shown) noexcept : console_(console), marks_(marks) {}

    // Counts `records` more records, printing the marks they reach.
    void add(std::uint64_t records);
    std::uint64_t records_written() const noexcept { return records_written_; }
    Marks marks() const noexcept { return marks_; }
    MarksRow row() const noexcept {
        return marks_ == Marks::shown && records_written_ % records_per_row >= records_per_mark ? MarksRow::open
                                                                                                : MarksRow::closed;
    }
    // Starts a line of its own for a message after an unfinished row of marks.
    void end_open_row();

private:
    static constexpr std::uint64_t records_per_mark = 100;
    static constexpr std::uint64_t records_per_row = 5000;

    ConsoleStream& console_;
    Marks marks_;
    std::uint64_t records_written_ = 0;
};

}  // namespace plovex
