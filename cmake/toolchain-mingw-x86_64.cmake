# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, whose C++ threads run on winpthreads, linked statically).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VORK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
