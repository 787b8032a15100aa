# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the "posix"
# thread model, which std::thread and std::jthread need):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SWATHMEND_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SWATHMEND_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SWATHMEND_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SWATHMEND_MINGW_PREFIX}-windres)

# MinGW builds of libraries Debian does not package for MinGW (libspng), in
# a folder of their own laid out as MSYS2 installs them (include/, lib/):
# searched as one more root.
set(SWATHMEND_MINGW_LIBRARY_PREFIX "" CACHE PATH
  "Folder holding MinGW builds of libspng (include/spng.h, lib/libspng*.a)")

# Programs link the C++ and threading runtimes in, so that they run on a
# machine (or under Wine) without MinGW's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries, headers and packages come from the MinGW tree only; programs
# (code generators and the like) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SWATHMEND_MINGW_PREFIX})
if(SWATHMEND_MINGW_LIBRARY_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${SWATHMEND_MINGW_LIBRARY_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only libraries of the build machine (CLI11) serve this build too.
# Searching /usr itself would put glibc's headers ahead of MinGW's, so a
# folder in the build tree links to just those libraries' headers and
# package files and is searched as one more root.
if(NOT CMAKE_IN_TRY_COMPILE)
  set(SWATHMEND_HOST_HEADER_ONLY_ROOT "${CMAKE_BINARY_DIR}/host-header-only")
  foreach(entry IN ITEMS include/CLI share/cmake/CLI11)
    set(link "${SWATHMEND_HOST_HEADER_ONLY_ROOT}/${entry}")
    if(EXISTS "/usr/${entry}" AND NOT EXISTS "${link}")
      get_filename_component(parent "${link}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "/usr/${entry}" "${link}" SYMBOLIC)
    endif()
  endforeach()
  if(NOT SWATHMEND_HOST_HEADER_ONLY_ROOT IN_LIST CMAKE_FIND_ROOT_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH "${SWATHMEND_HOST_HEADER_ONLY_ROOT}")
  endif()
endif()
