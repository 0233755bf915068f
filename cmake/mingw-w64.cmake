# Cross-building for 64-bit Windows with Debian's MinGW-w64 toolchain (the
# posix thread model, which std::thread and std::mutex need). Programs are
# run under Wine, so tests and test discovery work from Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GLANBOX_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${GLANBOX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GLANBOX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GLANBOX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${GLANBOX_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${GLANBOX_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependencies built for Windows live under GLANBOX_WIN_DEPS.
set(CMAKE_FIND_ROOT_PATH /usr/${GLANBOX_MINGW_TRIPLE} ${GLANBOX_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(GLANBOX_WINE NAMES wine wine-stable wine64)
# Through a wrapper that starts a program once more when Wine failed to
# start it at all.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${GLANBOX_WINE})
