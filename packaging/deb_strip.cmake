# Run by CPack on the files it has staged for the .deb, after it stripped their debug
# information: drops the compiler's .comment and .note sections as well, as Debian's own
# packages are stripped (plain strip keeps them).
if(NOT CPACK_BIPANEL_STRIP)
  return()  # no strip program known; the files stay as the install stripped them
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")  # an ELF file
    execute_process(
      COMMAND "${CPACK_BIPANEL_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not strip ${file}")
    endif()
  endif()
endforeach()
