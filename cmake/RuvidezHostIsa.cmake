# The host backend's math vocabularies: which instruction sets the host
# math (math/detail/host/devmath_<isa>.cpp) and the host engine's lanes
# (levelset/detail/host_engine/lanes_<isa>.cpp) are built for. Each is one
# vocabulary file (math/detail/devmath_vocabulary_<isa>.hpp); the dispatcher
# picks one at run time among those built (RUVIDEZ_HOST_ISA overrides it).
#
#   ruvidez_host_isa_sources(<out-var>)   the ISA-specific sources of this target processor
# and sets RUVIDEZ_HOST_ISAS, the list of vocabularies built.

function(ruvidez_host_isa_sources out)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(processor MATCHES "^(x86_64|amd64)$")
    set(isas sse2 avx2)
  else()
    message(FATAL_ERROR "ruvidez: the host backend has no math vocabulary for the processor '${CMAKE_SYSTEM_PROCESSOR}'")
  endif()
  set(sources "")
  foreach(isa IN LISTS isas)
    list(APPEND sources
      ${PROJECT_SOURCE_DIR}/math/detail/host/devmath_${isa}.cpp
      ${PROJECT_SOURCE_DIR}/levelset/detail/host_engine/lanes_${isa}.cpp)
  endforeach()
  set(RUVIDEZ_HOST_ISAS ${isas} PARENT_SCOPE)
  set(${out} ${sources} PARENT_SCOPE)
  string(REPLACE ";" " " listed "${isas}")
  message(STATUS "ruvidez: host math vocabularies: ${listed}")
endfunction()
