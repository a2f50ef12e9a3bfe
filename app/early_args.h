// The program's arguments, copied before anything else of the process runs.
#pragma once

#include <string>
#include <vector>

namespace morvi {

// The program's arguments after the program name, as they were at exec.
// Linking this in makes the program copy them first thing, in its
// pre-initialiser (which runs before the initialisers of every library and
// of the program), and overwrite every launcher link among them in place,
// so that a link's token is readable in /proc/<pid>/cmdline only while the
// loader maps the program. When the copy could not be made, the links are
// left as they are and `argv` is read instead.
std::vector<std::string> EarlyArguments(int argc, char** argv);

}  // namespace morvi
