# KISS FFT in double precision, as a static library, built and installed into /opt/fernglow-deps
# by scripts/setup.sh (Debian's own package is single precision only).
#
# Defines fg::kissfft: include directory <prefix>/include/kissfft (so `#include <kiss_fft.h>`),
# the static library libkissfft-double.a with libm, and the compile definition
# kiss_fft_scalar=double. That definition matters: the headers default kiss_fft_scalar to float,
# and code that included them without it would disagree with the library about the size of
# kiss_fft_cpx.

set(_fg_kissfft_hint "Run scripts/setup.sh (as root or with sudo) to build and install it.")

# The STATIC component makes the package load only its static builds. No datatype component is
# given: with one, the package config stops with its own terse error when that datatype is not
# installed, and this file wants to say how to get it.
find_package(kissfft 131 CONFIG QUIET COMPONENTS STATIC HINTS /opt/fernglow-deps)

if(NOT kissfft_FOUND)
  message(FATAL_ERROR
    "KISS FFT (double precision, static) was not found in /opt/fernglow-deps. ${_fg_kissfft_hint}")
endif()
if(NOT TARGET kissfft::kissfft-double)
  message(FATAL_ERROR
    "KISS FFT was found at ${kissfft_DIR}, but not its static double-precision library "
    "(target kissfft::kissfft-double). ${_fg_kissfft_hint}")
endif()

get_target_property(_fg_kissfft_type kissfft::kissfft-double TYPE)
get_target_property(_fg_kissfft_defs kissfft::kissfft-double INTERFACE_COMPILE_DEFINITIONS)
if(NOT _fg_kissfft_type STREQUAL "STATIC_LIBRARY")
  message(FATAL_ERROR
    "KISS FFT at ${kissfft_DIR} is a ${_fg_kissfft_type}, not a static library. ${_fg_kissfft_hint}")
endif()
if(NOT "kiss_fft_scalar=double" IN_LIST _fg_kissfft_defs)
  message(FATAL_ERROR
    "KISS FFT at ${kissfft_DIR} does not define kiss_fft_scalar=double (it has: "
    "${_fg_kissfft_defs}). ${_fg_kissfft_hint}")
endif()

message(STATUS "KISS FFT ${kissfft_VERSION} (double, static): ${kissfft_DIR}")

add_library(fg_kissfft INTERFACE)
# The imported target already carries the definition; naming it here as well keeps the datatype
# visible where the dependency is declared. An identical repeated -D is harmless.
target_link_libraries(fg_kissfft INTERFACE kissfft::kissfft-double)
target_compile_definitions(fg_kissfft INTERFACE kiss_fft_scalar=double)
add_library(fg::kissfft ALIAS fg_kissfft)

unset(_fg_kissfft_hint)
unset(_fg_kissfft_type)
unset(_fg_kissfft_defs)
