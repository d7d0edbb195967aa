# Source collection and per-target settings shared by the library, the tools and the tests.
#
# Files that hold kernels or device code end in .cu: nvcc compiles them on the
# cuda backend, the host C++ compiler on the host backend. Plain host code ends in .cpp.

function(ruvidez_collect_sources out)
  set(all "")
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cu)
    list(APPEND all ${found})
  endforeach()
  list(SORT all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Marks .cu files of the given list as C++ on the host backend.
function(ruvidez_cu_as_cxx)
  if(RUVIDEZ_BACKEND STREQUAL "host")
    foreach(src IN LISTS ARGN)
      if(src MATCHES "\\.cu$")
        set_source_files_properties(${src} DIRECTORY ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
          PROPERTIES LANGUAGE CXX)
      endif()
    endforeach()
  endif()
endfunction()

function(ruvidez_configure_target target)
  get_target_property(srcs ${target} SOURCES)
  ruvidez_cu_as_cxx(${srcs})
  # Host code follows the written operation order: no fused multiply-add contraction,
  # so host results are reproducible and match the documented values.
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off>)
  if(RUVIDEZ_SANITIZE)
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=${RUVIDEZ_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all>)
    target_link_options(${target} PRIVATE -fsanitize=${RUVIDEZ_SANITIZE})
  endif()
endfunction()
