# Cross build for Windows with the posix-thread flavour of mingw-w64. TELVIO_WINDOWS_ARCH picks the
# processor: i686 for the 32-bit programs we ship, x86_64 for their twin that runs under 64-bit Wine.
if(NOT TELVIO_WINDOWS_ARCH)
  set(TELVIO_WINDOWS_ARCH x86_64)
endif()
set(TELVIO_WINDOWS_ARCH ${TELVIO_WINDOWS_ARCH} CACHE STRING "Windows processor: i686 or x86_64")
set(triplet ${TELVIO_WINDOWS_ARCH}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TELVIO_WINDOWS_ARCH})

set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically so the programs need no runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
