# Packages made with CPack from what the install rules lay out. On Linux two
# Debian packages (cpack -G DEB in the build folder):
#   swathmend-cli_VERSION_ARCH.deb  the converter and its manual page, no Qt
#   swathmend_VERSION_ARCH.deb      the window, its desktop files, icons and
#                                   manual page; depends on swathmend-cli
# elsewhere one archive of everything. Install rules name their component:
# cli or window.
set(SWATHMEND_PACKAGE_MAINTAINER "Swathmend maintainers <maintainers@swathmend.org>"
  CACHE STRING "Maintainer named in the Debian package (Name <address>)")

# The licence as Debian wants it beside each package's files:
# /usr/share/doc/PACKAGE/copyright in the machine-readable format, made from
# LICENSE so the two cannot disagree. MIT is "Expat" in that format's names.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE swathmend_licence)
string(FIND "${swathmend_licence}" "Permission is hereby granted" swathmend_start)
string(SUBSTRING "${swathmend_licence}" ${swathmend_start} -1 swathmend_licence)
string(STRIP "${swathmend_licence}" swathmend_licence)
string(REPLACE "\n\n" "\n.\n" swathmend_licence "${swathmend_licence}")
string(REPLACE "\n" "\n " swathmend_licence "${swathmend_licence}")
string(REGEX REPLACE "^Copyright \\(c\\) " "" swathmend_copyright_holder "${SWATHMEND_COPYRIGHT}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Swathmend
Upstream-Contact: ${SWATHMEND_PACKAGE_MAINTAINER}

Files: *
Copyright: ${swathmend_copyright_holder}
License: Expat

License: Expat
 ${swathmend_licence}
")
if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/swathmend-cli COMPONENT cli)
  install(FILES ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/swathmend COMPONENT window)
else()
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT cli)
endif()

set(CPACK_PACKAGE_NAME swathmend)
set(CPACK_PACKAGE_VENDOR "Swathmend")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SWATHMEND_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Each package has a summary of its own, the first line of its description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(swathmend_about
  "Swathmend removes the across-track distortion from weather-satellite scanner
images (HRPT passes and similar): every row is resampled from equal steps of
scan angle to equal steps of ground distance, so features near the edges of
the swath get their true proportions back.")
set(CPACK_COMPONENT_CLI_DESCRIPTION
  "command-line converter for weather-satellite scanner images
${swathmend_about}

This package holds the command-line converter (swathmend-cli), which
corrects batches of BMP, PNG, JPEG and TIFF files without a display.")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
  "corrects the geometry of weather-satellite scanner images
${swathmend_about}

This package holds the window (swathmend), which converts files chosen in
its file dialog or dropped on it, with its desktop menu entry.")
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_STRIP_FILES ON)

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR ZIP)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME swathmend-cli)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME swathmend)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # swathmend-cli_1.5.0.10_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SWATHMEND_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# swathmend depends on swathmend-cli of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Earlier versions held the converter in the swathmend package: the package
# manager lets swathmend-cli take its files over on an upgrade.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "swathmend (<< ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "swathmend (<< ${PROJECT_VERSION})")
# Dependencies as dpkg-shlibdeps works them out from the programs' libraries
# (needs dpkg-dev and file).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
