// generate-log [--short] [--in-order] <bytes> [seed]: writes a legacy access
// log of about <bytes> bytes (whole lines, CR LF) to standard output. The
// same seed gives the same bytes. About one line in a hundred is malformed,
// none of the first twenty. --short makes targets of 5 to 40 characters
// instead of 10 to 120 (about 90 bytes a line). --in-order gives the lines
// times in order, from Mon Jan 8 00:00:00 1996 on, 0 to 20 minutes apart,
// as a server writes them (log analyzers skip records that go back in time).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    template <std::size_t N> const char* pick(const char* const (&items)[N]) { return items[below(N)]; }

private:
    std::uint64_t state_;
};

const char* const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const methods[] = {"GET", "GET", "GET", "GET", "GET", "GET", "POST", "HEAD"};
const char* const protocols[] = {"HTTP/1.0", "HTTP/1.0", "HTTP/1.1"};
const char* const words[] = {"index",    "images", "cgi-bin", "docs",    "products", "news",  "archive", "support",
                             "download", "pub",    "people",  "catalog", "search",   "about", "icons",   "software",
                             "reports",  "1996",   "misc",    "library", "events",   "faq"};
const char* const extensions[] = {".html", ".htm", ".gif", ".jpg", ".txt", ".cgi", ".zip", "/"};
const char* const domains[] = {"aol.com",      "compuserve.com", "netcom.com",  "uu.net",   "mit.edu",
                               "berkeley.edu", "demon.co.uk",    "t-online.de", "inria.fr", "psi.net"};
const char* const host_kinds[] = {"dialup", "ppp", "slip", "www", "proxy", "gw", "ts"};

class Line {
public:
    void add(const char* text) { text_ += text; }
    void add(unsigned value) { text_ += std::to_string(value); }
    void add_two_digits(unsigned value) {
        text_ += static_cast<char>('0' + value / 10);
        text_ += static_cast<char>('0' + value % 10);
    }
    void space() { text_ += ' '; }
    std::string& text() { return text_; }

private:
    std::string text_;
};

void add_host(Line& line, Random& random) {
    if (random.below(3) == 0) {
        for (int i = 0; i < 4; ++i) {
            if (i > 0) line.add(".");
            line.add(random.below(255) + 1);
        }
        return;
    }
    line.add(random.pick(host_kinds));
    line.add("-");
    line.add(random.below(random.below(2) == 0 ? 100 : 100000));
    line.add(".");
    line.add(random.pick(domains));
}

bool short_targets = false;
bool in_order = false;
long long clock_seconds = 0;  // from 1996-01-08 00:00:00, with --in-order

// The day, month (1 to 12) and year of a count of days from 1970-01-01.
void civil_from_days(long long days, unsigned& day, unsigned& month, long long& year) {
    days += 719468;  // from 0000-03-01
    const long long era = days / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long shifted_month = (5 * day_of_year + 2) / 153;  // from March
    day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

void add_time_in_order(Line& line, Random& random) {
    clock_seconds += random.below(1201);
    constexpr long long first_day = 9503;  // 1996-01-08, a Monday
    const long long days = first_day + clock_seconds / 86400;
    const auto seconds = static_cast<unsigned>(clock_seconds % 86400);
    unsigned day = 0;
    unsigned month = 0;
    long long year = 0;
    civil_from_days(days, day, month, year);
    line.add(weekdays[(days - first_day) % 7]);
    line.space();
    line.add(months[month - 1]);
    line.space();
    line.add(day);
    line.space();
    line.add_two_digits(seconds / 3600);
    line.add(":");
    line.add_two_digits(seconds / 60 % 60);
    line.add(":");
    line.add_two_digits(seconds % 60);
    line.space();
    line.add(static_cast<unsigned>(year));
}

void add_target(Line& line, Random& random) {
    const std::size_t start = line.text().size();
    const std::size_t length = short_targets ? 5 + random.below(36) : 10 + random.below(111);
    if (short_targets) {
        line.add("/");
        line.add(random.pick(words));
    }
    while (line.text().size() - start + 12 < length) {
        line.add("/");
        line.add(random.pick(words));
    }
    line.add(random.pick(extensions));
    if (random.below(6) == 0) {
        line.add("?q=");
        line.add(random.pick(words));
        line.add("&page=");
        line.add(random.below(50));
    }
}

void add_random_time(Line& line, Random& random) {
    line.add(random.pick(weekdays));
    line.space();
    line.add(random.pick(months));
    line.space();
    line.add(random.below(28) + 1);
    line.space();
    line.add_two_digits(random.below(24));
    line.add(":");
    line.add_two_digits(random.below(60));
    line.add(":");
    line.add_two_digits(random.below(60));
    line.space();
    line.add(1995 + random.below(5));
}

void add_record(Line& line, Random& random) {
    if (in_order) {
        add_time_in_order(line, random);
    } else {
        add_random_time(line, random);
    }
    line.space();
    static const unsigned limits[] = {10, 100, 1000, 10000, 100000, 1000000};
    line.add(random.below(limits[random.below(6)]));
    line.space();
    add_host(line, random);
    line.space();
    line.add(random.pick(methods));
    line.space();
    add_target(line, random);
    line.space();
    line.add(random.pick(protocols));
}

// The kinds of damage old logs show: lost tokens, doubled spaces, a spill
// of extra words, a blank line, a very long request.
void damage(Line& line, Random& random) {
    std::string& text = line.text();
    switch (random.below(5)) {
    case 0: text.resize(text.size() / 2); break;
    case 1: text.insert(text.find(' ') + 1, 1, ' '); break;
    case 2: text += " \"Mozilla/2.0 (compatible)\" extra"; break;
    case 3: text.clear(); break;
    case 4: text.insert(text.rfind(' '), 1500 + random.below(1500), 'x'); break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (; argc > 1 && argv[1][0] == '-'; --argc, ++argv) {
        if (std::strcmp(argv[1], "--short") == 0) {
            short_targets = true;
        } else if (std::strcmp(argv[1], "--in-order") == 0) {
            in_order = true;
        } else {
            argc = 0;  // the usage
            break;
        }
    }
    if (argc < 2 || argc > 3) {
        std::fputs("usage: generate-log [--short] [--in-order] <bytes> [seed]\n", stderr);
        return 2;
    }
    const unsigned long long wanted = std::strtoull(argv[1], nullptr, 10);
    Random random(argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1996);
    std::string block;
    unsigned long long written = 0;
    Line line;
    constexpr unsigned long long whole_first_lines = 20;
    unsigned long long lines = 0;
    while (written < wanted) {
        line.text().clear();
        add_record(line, random);
        // The first lines are kept whole, so that a log opens as most do;
        // their damage is still drawn, so the rest stays the same.
        if (random.below(100) == 0) {
            Line spare = line;
            damage(lines < whole_first_lines ? spare : line, random);
        }
        ++lines;
        line.add("\r\n");
        block += line.text();
        written += line.text().size();
        if (block.size() >= (1u << 20) || written >= wanted) {
            if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size()) return 1;
            block.clear();
        }
    }
    return std::fclose(stdout) == 0 ? 0 : 1;
}
