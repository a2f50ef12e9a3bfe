// Placeholder until the shell lands.
#include "shell/shell.h"

namespace morvi {

Status RunShell(App&, const ShellOptions&) { return Fail("the shell is not built yet"); }

}  // namespace morvi
