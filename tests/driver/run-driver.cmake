# Runs the driver as the end-to-end tests do (EMULATOR DRIVER STEP...), with
# the steps after "--", and prints its output followed by "driver exit <code>",
# so that a self-test's regular expression checks the exit code as well.
# The output goes through the file OUTPUT (stderr beside it, in a file of its
# own: two writers of one file overwrite each other), not a pipe: Wine gives every process
# the Unix stderr of its parent whatever its std handles say, so a program the
# driver leaves running would hold a pipe open until it ends.
set(steps)
set(in_steps FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(in_steps)
    list(APPEND steps "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(in_steps TRUE)
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} ${DRIVER} ${steps}
  RESULT_VARIABLE code
  OUTPUT_FILE ${OUTPUT}
  ERROR_FILE ${OUTPUT}.err
  TIMEOUT 120)
file(READ ${OUTPUT} output)
# Reading drops the CR of a CR LF, so a stray CR is looked for in hex and
# reported in place of the exit code, which fails every test.
file(READ ${OUTPUT} bytes HEX)
if(bytes MATCHES "^(..)*0d")
  set(code "unknown: the output has a carriage return")
endif()
message("${output}driver exit ${code}")
