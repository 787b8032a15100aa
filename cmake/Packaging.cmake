# Packages made with CPack from what the install rules lay out: on Linux a
# Debian package (cpack -G DEB in the build folder gives
# swathmend_VERSION_ARCH.deb), elsewhere an archive.
set(SWATHMEND_PACKAGE_MAINTAINER "Swathmend maintainers <maintainers@swathmend.org>"
  CACHE STRING "Maintainer named in the Debian package (Name <address>)")

set(CPACK_PACKAGE_NAME swathmend)
set(CPACK_PACKAGE_VENDOR "Swathmend")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SWATHMEND_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
  "Swathmend removes the across-track distortion from weather-satellite scanner
images (HRPT passes and similar): every row is resampled from equal steps of
scan angle to equal steps of ground distance, so features near the edges of
the swath get their true proportions back.

The package holds the window (swathmend), which converts files chosen in its
file dialog or dropped on it, and the command-line converter (swathmend-cli)
for batches of files without a display.")
set(CPACK_STRIP_FILES ON)

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR ZIP)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # swathmend_1.5.0.10_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SWATHMEND_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies as dpkg-shlibdeps works them out from the programs' libraries
# (needs dpkg-dev and file).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
