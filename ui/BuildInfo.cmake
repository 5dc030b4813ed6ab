# Writes the program's build time and source revision into OUTPUT, a small
# source of its own; run at every build, it rewrites the file only when a value
# changed. The revision is the first eight hex digits of the source tree's git
# HEAD, "00000000" outside a repository. SOURCE_DATE_EPOCH, when set, fixes the
# time (string(TIMESTAMP) honours it).
string(TIMESTAMP build_time "%Y-%m-%d %H:%M:%S")
set(revision "00000000")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify -q HEAD
    OUTPUT_VARIABLE head RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
    string(SUBSTRING "${head}" 0 8 revision)
  endif()
endif()
set(text "// Generated at build time by ui/BuildInfo.cmake; do not edit.
#include \"BuildInfo.h\"

namespace orv {

const char* programBuildTime() { return \"${build_time}\"; }
const char* programRevision() { return \"${revision}\"; }

} // namespace orv
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
