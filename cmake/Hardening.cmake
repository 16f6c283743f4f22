# Debian's hardening flags (fortified libc calls, stack protector, read-only relocations bound at start), taken
# from dpkg-buildflags so the programs are built as the distribution builds its own. The build type keeps its
# own optimisation and debug flags; the sanitizer builds go without (fortify and ASan do not mix).
option(ZORVAN_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)
if(ZORVAN_HARDENING AND NOT (ZORVAN_ASAN OR ZORVAN_TSAN OR ZORVAN_FUZZ))
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is missing; install it or configure with -DZORVAN_HARDENING=OFF")
  endif()
  # bindnow is not in the default set; the source path is left out of the flags so every checkout hashes alike.
  set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all reproducible=-fixfilepath,-fixdebugpath")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${kind} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    list(FILTER value EXCLUDE REGEX "^-(O.*|g.*)$")
    set(hardening_${kind} ${value})
  endforeach()
  unset(ENV{DEB_BUILD_MAINT_OPTIONS})
  # _FORTIFY_SOURCE needs an optimised build; a debug build only warns about it.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${hardening_CPPFLAGS}>" ${hardening_CXXFLAGS})
  add_link_options(${hardening_LDFLAGS})
  message(STATUS "Hardening: ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS}")
endif()
