# Cross-building for 64-bit Windows on Debian with mingw-w64, the POSIX-threads
# flavour of its compilers (the one Qt needs):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH="<Qt>;<libFLAC>" ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tarnwick_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tarnwick_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tarnwick_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tarnwick_mingw}-windres)
set(CMAKE_AR ${tarnwick_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tarnwick_mingw}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot and from the prefixes given
# (which hold Windows builds); programs such as moc come from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${tarnwick_mingw} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
