// Where the stand-in bridge lies: its answers and its call record are beside
// it. One implementation per system (owndirectory_posix.cpp,
// owndirectory_win32.cpp), picked by the build.
#pragma once

#include <string>

// The directory of the bridge's own file, ending in a separator; "./" when
// it cannot be found.
std::string OwnDirectory();
