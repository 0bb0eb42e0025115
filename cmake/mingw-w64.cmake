# Cross-build for Windows with Debian's mingw-w64; the including toolchain file
# names the processor, which also names the compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(TOOLCHAIN_PREFIX ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
# TARVIK_MINGW_THREADS=posix picks Debian's compilers with the posix thread
# model (std::thread, std::mutex): the virtual-terminal DLL's devices need
# them; the product keeps the default (win32) ones.
if(TARVIK_MINGW_THREADS)
  set(TOOLCHAIN_SUFFIX -${TARVIK_MINGW_THREADS})
endif()
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc${TOOLCHAIN_SUFFIX})
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++${TOOLCHAIN_SUFFIX})
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
