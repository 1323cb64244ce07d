#pragma once
// How each CLF line is written. The defaults are the plain conversion, byte
// for byte: the day and month as read, the zone +0600, and CR LF.

#include <array>

namespace plovex {

struct LineSettings {
    bool strict = false;                                // --strict
    std::array<char, 5> zone{'+', '0', '6', '0', '0'};  // --zone=+HHMM
    bool lf_only = false;                               // --lf

    bool operator==(const LineSettings&) const = default;
};

}  // namespace plovex
