# Writes OUT, the list of the desks that the stand-alone fake backend serves
# as they are: every
# `std::unique_ptr<FakeDesk> Standalone<Name>Desk(const StandaloneAccount& account) {`
# that begins a line of one of SOURCES (separated by "|"), made in the order
# of the file names by StandaloneDesks. The file is rewritten only when its
# text changes.
set(declarations "")
set(calls "")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
list(SORT SOURCES)
foreach(source ${SOURCES})
  file(STRINGS ${source} lines
       REGEX "^std::unique_ptr<FakeDesk> Standalone[A-Za-z0-9]+Desk\\(const StandaloneAccount&[^)]*\\) {")
  foreach(line ${lines})
    string(REGEX REPLACE "^std::unique_ptr<FakeDesk> (Standalone[A-Za-z0-9]+Desk)\\(.*$" "\\1" desk
           "${line}")
    string(APPEND declarations "std::unique_ptr<FakeDesk> ${desk}(const StandaloneAccount& account);\n")
    string(APPEND calls "  desks.push_back(${desk}(account));\n")
  endforeach()
endforeach()
set(text "// Written at build time (tools/standalone_desks.cmake): the desks that the
// stand-alone fake backend serves as they are.
#pragma once

#include <memory>
#include <vector>

#include \"testing/standalone_desk.h\"

namespace morvi::testing {

${declarations}
inline std::vector<std::unique_ptr<FakeDesk>> StandaloneDesks(const StandaloneAccount& account) {
  std::vector<std::unique_ptr<FakeDesk>> desks;
${calls}  return desks;
}

}  // namespace morvi::testing
")
include(${CMAKE_CURRENT_LIST_DIR}/write_when_changed.cmake)
write_when_changed(${OUT} "${text}")
