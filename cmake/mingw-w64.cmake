# Cross-build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64).
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The win32 thread model is preferred: its runtime needs no winpthread DLL, so the statically linked
# programs import Windows system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BFT8_MINGW_TRIPLE x86_64-w64-mingw32)
set(BFT8_MINGW_PREFIX /usr/bin/${BFT8_MINGW_TRIPLE})

if(EXISTS ${BFT8_MINGW_PREFIX}-gcc-win32 AND EXISTS ${BFT8_MINGW_PREFIX}-g++-win32)
  set(CMAKE_C_COMPILER ${BFT8_MINGW_PREFIX}-gcc-win32)
  set(CMAKE_CXX_COMPILER ${BFT8_MINGW_PREFIX}-g++-win32)
else()
  set(CMAKE_C_COMPILER ${BFT8_MINGW_PREFIX}-gcc)
  set(CMAKE_CXX_COMPILER ${BFT8_MINGW_PREFIX}-g++)
endif()
set(CMAKE_RC_COMPILER ${BFT8_MINGW_PREFIX}-windres)
set(CMAKE_AR ${BFT8_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${BFT8_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${BFT8_MINGW_PREFIX}-objdump CACHE FILEPATH "")

# Look for libraries and headers in the MinGW sysroot only; programs still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BFT8_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
