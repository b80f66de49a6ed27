# zq_optional_part(OPTION WHAT PACKAGE DISPLAY_NAME DEPS_GROUP RESULT)
# Decides whether an optional part of the tree is built. OPTION is ON (PACKAGE must be found),
# OFF, or AUTO (built when PACKAGE is found, otherwise skipped with one line saying why and how
# to get it). Sets RESULT to TRUE or FALSE in the caller's scope.
function(zq_optional_part option what package display_name deps_group result)
  set(value "${${option}}")
  if(NOT value)
    set(${result} FALSE PARENT_SCOPE)
    return()
  endif()
  if(value STREQUAL "AUTO")
    find_package(${package} QUIET)
  else()
    find_package(${package} REQUIRED)
  endif()
  if(${package}_FOUND)
    set(${result} TRUE PARENT_SCOPE)
  else()
    message(STATUS "Skipping the ${what}: ${display_name} is not installed "
      "(tools/install-deps ${deps_group} installs it; ${option}=OFF silences this)")
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
