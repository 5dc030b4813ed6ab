// When and from which source revision the program was built: texts written by
// the build into a generated source (ui/BuildInfo.cmake), shown by the about
// dialog. Any thread.
#pragma once

namespace orv {

// "yyyy-MM-dd HH:mm:ss", local time of the build.
const char* programBuildTime();
// Eight hex digits of the git HEAD, "00000000" without a repository.
const char* programRevision();

} // namespace orv
