# The programs' version: the project's, and where the source is a git
# checkout, its description at configure time. Taken once per configure, so
# a build does not go stale on every commit; reconfigure to refresh it.
find_package(Git QUIET)
set(SKARVEL_GIT_DESCRIPTION "")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE SKARVEL_GIT_DESCRIPTION OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0)
    set(SKARVEL_GIT_DESCRIPTION "")
  endif()
endif()
if(SKARVEL_GIT_DESCRIPTION)
  set(SKARVEL_VERSION_TEXT "${PROJECT_VERSION} (git ${SKARVEL_GIT_DESCRIPTION})")
else()
  set(SKARVEL_VERSION_TEXT "${PROJECT_VERSION}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
