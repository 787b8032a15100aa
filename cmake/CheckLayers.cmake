# Fails when a layer of the core includes a header of a layer it may not use:
# one above it, one beside it, or one that is not a layer. Reads every
# #include of core/src/** and core/include/swathmend/*.h.
# Run as: cmake -DSOURCE_DIR=... -P CheckLayers.cmake
#
# A file under core/src/LAYER/ belongs to LAYER. A public header belongs to
# the layer whose folder holds the .cpp of the same name; a header with no
# such .cpp is placed by the table below.
cmake_minimum_required(VERSION 3.25)

# The layers from the bottom up, each with the layers it may use. A layer
# names only layers listed before it, so the order has no cycle and any
# include that closes one reaches up and is refused.
set(layers base io image codec geometry resample orbit georef overlay map conversion)
string(REPLACE ";" " < " order "${layers}")
set(uses_base "")
set(uses_io base)
set(uses_image io base)
set(uses_codec image io base)
set(uses_geometry image io base)
set(uses_resample geometry image io base)
set(uses_orbit geometry image io base)
set(uses_georef orbit resample geometry codec image io base)
set(uses_overlay georef orbit resample geometry codec image io base)
set(uses_map overlay georef orbit resample geometry codec image io base)
set(uses_conversion map overlay georef orbit resample geometry codec image io base)

# Public headers without a .cpp of their own name, and their layer.
set(header_only_layers
  progress.h=base
  stop_token.h=base
  name_match.h=base
  geometry.h=geometry
  image_format.h=codec
  image_error.h=codec
  row_stream.h=codec
  jpeg_info.h=codec
  png_info.h=codec
  tiff_codec.h=codec
  tiff_info.h=codec
  vector3.h=orbit
  choice_names.h=conversion
  conversion.h=conversion)

# Known includes that reach where they may not, each to be removed with the
# change named beside it ("FILE -> INCLUDED"). An entry that no longer
# matches an include fails the check too, so that the list only shrinks.
set(known_exceptions "")

set(problems "")
# Adds one problem, its arguments joined into one line.
macro(problem)
  string(CONCAT problem_text ${ARGN})
  list(APPEND problems "${problem_text}")
endmacro()

# The layer table itself: each layer uses only layers listed before it.
set(seen "")
foreach(layer IN LISTS layers)
  if(NOT DEFINED uses_${layer})
    problem("layer ${layer} has no uses_${layer} list")
  endif()
  foreach(used IN LISTS uses_${layer})
    if(NOT used IN_LIST seen)
      problem("layer ${layer} may not use ${used}: only layers listed before it")
    endif()
  endforeach()
  list(APPEND seen ${layer})
endforeach()

# Where each public header's implementation lives.
file(GLOB_RECURSE core_sources RELATIVE ${SOURCE_DIR}/core/src ${SOURCE_DIR}/core/src/*)
foreach(source IN LISTS core_sources)
  string(REGEX MATCH "^([^/]+)/(.*)$" matched "${source}")
  set(folder ${CMAKE_MATCH_1})
  if(NOT matched OR NOT folder IN_LIST layers)
    problem("core/src/${source} is in no layer's folder: add its folder to the layers of "
            "cmake/CheckLayers.cmake")
  elseif(source MATCHES "([^/]+)\\.cpp$")
    set(cpp_layer_${CMAKE_MATCH_1} ${folder})
  endif()
endforeach()

file(GLOB public_headers RELATIVE ${SOURCE_DIR}/core/include/swathmend
  ${SOURCE_DIR}/core/include/swathmend/*.h)
foreach(entry IN LISTS header_only_layers)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 header)
  list(GET pair 1 layer)
  string(REGEX REPLACE "\\.h$" "" stem "${header}")
  if(NOT header IN_LIST public_headers)
    problem("the table names swathmend/${header}, which does not exist")
  elseif(DEFINED cpp_layer_${stem})
    problem("the table places swathmend/${header} in ${layer}, but it has a .cpp in "
                         "core/src/${cpp_layer_${stem}}/: take it out of the table")
  elseif(NOT layer IN_LIST layers)
    problem("the table places swathmend/${header} in ${layer}, which is no layer")
  endif()
  set(header_layer_${stem} ${layer})
endforeach()
foreach(header IN LISTS public_headers)
  string(REGEX REPLACE "\\.h$" "" stem "${header}")
  if(DEFINED cpp_layer_${stem})
    set(header_layer_${stem} ${cpp_layer_${stem}})
  elseif(NOT DEFINED header_layer_${stem})
    problem("swathmend/${header} has no ${stem}.cpp in core/src: place it in a "
                         "layer in the table of cmake/CheckLayers.cmake")
  endif()
endforeach()

# The layer an include names, or "" for one outside the core (a library's,
# the standard's).
function(included_layer included out)
  set(layer "")
  if(included MATCHES "^swathmend/([^/]+)\\.h$")
    set(stem ${CMAKE_MATCH_1})
    if(DEFINED header_layer_${stem})
      set(layer ${header_layer_${stem}})
    else()
      set(layer "(unknown header)")
    endif()
  elseif(included MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST layers)
    set(layer ${CMAKE_MATCH_1})
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

set(files "")
foreach(source IN LISTS core_sources)
  if(source MATCHES "\\.(h|cpp)$")
    list(APPEND files core/src/${source})
  endif()
endforeach()
foreach(header IN LISTS public_headers)
  list(APPEND files core/include/swathmend/${header})
endforeach()

set(exceptions_used "")
foreach(file IN LISTS files)
  if(file MATCHES "^core/src/([^/]+)/")
    set(own ${CMAKE_MATCH_1})
  else()
    string(REGEX REPLACE "^.*/([^/]+)\\.h$" "\\1" stem "${file}")
    set(own "${header_layer_${stem}}")
  endif()
  if(own STREQUAL "")
    continue()  # a header already reported as placed nowhere
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(included ${CMAKE_MATCH_1})
    included_layer(${included} layer)
    if(layer STREQUAL "" OR layer STREQUAL own OR layer IN_LIST uses_${own})
      continue()
    endif()
    set(edge "${file} -> ${included}")
    if(edge IN_LIST known_exceptions)
      list(APPEND exceptions_used "${edge}")
      continue()
    endif()
    if(layer STREQUAL "(unknown header)")
      problem("${file} includes ${included}, which is no public header")
    else()
      string(REPLACE ";" ", " allowed "${uses_${own}}")
      if(allowed STREQUAL "")
        set(allowed "none")
      endif()
      problem("${file} includes ${included}: ${own} -> ${layer} is not allowed "
                           "(${own} may use ${allowed})")
    endif()
  endforeach()
endforeach()

foreach(edge IN LISTS known_exceptions)
  if(NOT edge IN_LIST exceptions_used)
    problem("the known exception \"${edge}\" no longer occurs: remove it from "
                         "cmake/CheckLayers.cmake")
  endif()
endforeach()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "The core's layers depend on each other the wrong way:\n  ${text}\n"
                      "The layers from the bottom up: ${order}.")
endif()
