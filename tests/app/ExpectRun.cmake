# Runs PROGRAM with the ;-separated ARGS and fails unless it exits with
# STATUS and, when given, its stdout matches OUTPUT and its stderr ERRORS
# (regular expressions).
execute_process(COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 30)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: exit status ${status}, expected ${STATUS}\n${errors}")
endif()
if(DEFINED OUTPUT AND NOT output MATCHES "${OUTPUT}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: stdout\n${output}\ndoes not match ${OUTPUT}")
endif()
if(DEFINED ERRORS AND NOT errors MATCHES "${ERRORS}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: stderr\n${errors}\ndoes not match ${ERRORS}")
endif()
