// The sending side of the second-instance listener.
#pragma once

#include <string>
#include <vector>

namespace morvi {

// When another launcher of this user is running, hands it this start's
// launcher link (or "wake") and returns true: this process should then exit
// with status 0. Returns false when no instance answers.
bool HandOffToRunningInstance(const std::vector<std::string>& args);

}  // namespace morvi
