# Writes OUT, the list of a folder's areas: every
# `void Register<Area>Methods(MethodRegistry& r) {` that begins a line of
# one of SOURCES (separated by "|"), called in the order of the file names by
# Register<FOLDER>Areas. The file is rewritten only when its text changes,
# so an edit elsewhere in an area rebuilds nothing.
set(declarations "")
set(calls "")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
list(SORT SOURCES)
foreach(source ${SOURCES})
  file(STRINGS ${source} lines REGEX "^void Register[A-Za-z0-9]+Methods\\(MethodRegistry& [a-z]+\\) {")
  foreach(line ${lines})
    string(REGEX REPLACE "^void (Register[A-Za-z0-9]+Methods)\\(.*$" "\\1" area "${line}")
    string(APPEND declarations "void ${area}(MethodRegistry& r);\n")
    string(APPEND calls "  ${area}(r);\n")
  endforeach()
endforeach()
set(text "// Written at build time (tools/area_methods.cmake): the registrations of
// the folder's areas.
#pragma once

namespace morvi {

class MethodRegistry;

${declarations}
inline void Register${FOLDER}Areas(MethodRegistry& r) {
${calls}}

}  // namespace morvi
")
include(${CMAKE_CURRENT_LIST_DIR}/write_when_changed.cmake)
write_when_changed(${OUT} "${text}")
