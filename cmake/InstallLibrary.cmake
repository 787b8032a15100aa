# The core as a library other programs link: the static library, its public
# headers, a CMake package (find_package(Swathmend) gives Swathmend::core)
# and a pkg-config file (swathmend.pc). All of it is the component
# "development", installed only when asked for:
#   cmake --install BUILD --component development --prefix PREFIX
# so a full installation and the Debian packages hold the programs alone.
include(CMakePackageConfigHelpers)

set(swathmend_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Swathmend)

set_target_properties(swathmend_core PROPERTIES EXPORT_NAME core)
install(TARGETS swathmend_core EXPORT SwathmendTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development EXCLUDE_FROM_ALL)
# Every header under core/include but the core's own workings, which no
# public header includes and no caller needs: the format codecs behind
# image_io.h and codec_table.h, the float TIFF writer of the georeferencing
# files, the sBIT grid of the resampler, the Earth frames inside the scan
# model and the reading of satellite names from file names.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/core/include/swathmend
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development EXCLUDE_FROM_ALL
  FILES_MATCHING PATTERN "*.h"
  PATTERN "png_codec.h" EXCLUDE
  PATTERN "jpeg_codec.h" EXCLUDE
  PATTERN "tiff_codec.h" EXCLUDE
  PATTERN "tiff_float_bands.h" EXCLUDE
  PATTERN "significant_bits.h" EXCLUDE
  PATTERN "earth_frames.h" EXCLUDE
  PATTERN "satellite_names.h" EXCLUDE)
install(EXPORT SwathmendTargets NAMESPACE Swathmend:: DESTINATION ${swathmend_cmake_dir}
  COMPONENT development EXCLUDE_FROM_ALL)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SwathmendConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SwathmendConfig.cmake INSTALL_DESTINATION ${swathmend_cmake_dir})
# No promise of the same interface from one minor version to the next.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SwathmendConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SwathmendConfig.cmake ${PROJECT_BINARY_DIR}/SwathmendConfigVersion.cmake
  DESTINATION ${swathmend_cmake_dir} COMPONENT development EXCLUDE_FROM_ALL)

# The pkg-config file finds the prefix from its own place, so the installed
# tree can move (a package's staging folder, another --prefix).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(swathmend_pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(swathmend_pc_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(swathmend_pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH swathmend_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" swathmend_pc_up "${swathmend_pc_up}")
  set(swathmend_pc_prefix "\${pcfiledir}/${swathmend_pc_up}")
  set(swathmend_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(swathmend_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/swathmend.pc.in ${PROJECT_BINARY_DIR}/swathmend.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/swathmend.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development EXCLUDE_FROM_ALL)
