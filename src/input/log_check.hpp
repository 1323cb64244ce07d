#pragma once
// Whether an existing output holds an access log of the kind plovex reads,
// which a slip of the shell (`plovex *.log` over two logs, or `plovex
// access.log access.log.1`) would otherwise empty.

#include "platform/failure.hpp"
#include "platform/open_file.hpp"

namespace plovex {

// Nothing when `output`, the regular file named `name` opened for writing
// and not yet emptied, may be emptied; the refusal when it holds such a
// log: its first line, read through its compression when it has one,
// splits into the ten fields with a time of day in the fourth and a
// four-digit year in the fifth; ENOMEM when there is no memory to read it
// through its compression. A file that cannot be read to tell (no leave to
// read it, an archive, damage, another file by now under that name) holds
// none, and is emptied as any output is.
Failure refuse_an_access_log(const char* name, const OpenFile& output);

}  // namespace plovex
