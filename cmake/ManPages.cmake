# Manual pages: written by hand in roff as NAME.1.in, given the project's
# version, and installed gzip-compressed where gzip is at hand, as Debian's
# policy asks of packaged pages (man reads either form).
find_program(SWATHMEND_GZIP gzip)
mark_as_advanced(SWATHMEND_GZIP)

# Configures SOURCE (NAME.SECTION.in) into ${PROJECT_BINARY_DIR}/man/NAME.SECTION,
# where the tests read it, and installs it into the manual's SECTION, as part
# of the package COMPONENT.
#   swathmend_add_man_page(SOURCE COMPONENT component)
function(swathmend_add_man_page source)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  get_filename_component(page ${source} NAME_WLE)  # NAME.SECTION
  string(REGEX MATCH "[0-9]$" section ${page})
  set(configured ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${source} ${configured} @ONLY)
  set(destination ${CMAKE_INSTALL_MANDIR}/man${section})
  if(SWATHMEND_GZIP)
    # -n leaves the name and time out of the header, so the same page always
    # gives the same bytes.
    add_custom_command(
      OUTPUT ${configured}.gz
      COMMAND ${SWATHMEND_GZIP} -9nc ${configured} > ${configured}.gz
      DEPENDS ${configured}
      COMMENT "Compressing manual page ${page}"
      VERBATIM)
    add_custom_target(man_${page} ALL DEPENDS ${configured}.gz)
    install(FILES ${configured}.gz DESTINATION ${destination} COMPONENT ${arg_COMPONENT})
  else()
    install(FILES ${configured} DESTINATION ${destination} COMPONENT ${arg_COMPONENT})
  endif()
endfunction()
