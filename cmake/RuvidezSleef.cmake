# SLEEF, the vector math library of the host backend, as the imported target
# ruvidez::sleef (Debian: libsleef-dev). The installed package's config
# defines the same target again where the package is used.
if(NOT TARGET ruvidez::sleef)
  find_library(RUVIDEZ_SLEEF_LIBRARY sleef)
  find_path(RUVIDEZ_SLEEF_INCLUDE_DIR sleef.h)
  # One line that says what to install (pip shows it among CMake's output).
  if(NOT RUVIDEZ_SLEEF_LIBRARY OR NOT RUVIDEZ_SLEEF_INCLUDE_DIR)
    message(FATAL_ERROR "ruvidez needs SLEEF on the host backend (Debian: libsleef-dev)")
  endif()
  add_library(ruvidez::sleef UNKNOWN IMPORTED)
  set_target_properties(ruvidez::sleef PROPERTIES
    IMPORTED_LOCATION "${RUVIDEZ_SLEEF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${RUVIDEZ_SLEEF_INCLUDE_DIR}")
endif()
