# SLEEF, the vector math library of the host backend, as the imported target
# ruvidez::sleef (Debian: libsleef-dev). The installed package's config
# defines the same target again where the package is used.
if(NOT TARGET ruvidez::sleef)
  find_library(RUVIDEZ_SLEEF_LIBRARY sleef REQUIRED)
  find_path(RUVIDEZ_SLEEF_INCLUDE_DIR sleef.h REQUIRED)
  add_library(ruvidez::sleef UNKNOWN IMPORTED)
  set_target_properties(ruvidez::sleef PROPERTIES
    IMPORTED_LOCATION "${RUVIDEZ_SLEEF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${RUVIDEZ_SLEEF_INCLUDE_DIR}")
endif()
