# Installation and export of the library for other CMake and pkg-config projects.
#
# `cmake --install BUILD [--prefix DIR]` puts in place:
#   include/ruvidez/{util,math,levelset,array,random}/  the public headers,
#       under the same paths the sources include them by
#       ("levelset/kelcufracls_marchingtets.hpp"), plus cuda_standin/ on the host
#       backend, whose runtime those headers include. Implementation headers
#       live under a detail/ folder of their subsystem and are not installed;
#       no public header includes one (examples/build_against_install checks both).
#       The forwarding headers at the old paths of moved headers
#       (RuvidezMovedHeaders.cmake) are installed beside them;
#   lib/libruvidez.a, bin/ruvidez, bin/ruvidez_selfcheck and bin/ruvidez_mesh
#       (the tools when they are built), with bin/ruvidez_render (scripts/render);
#   lib/cmake/ruvidez/  ruvidezConfig.cmake, its version file and the exported
#       target ruvidez::ruvidez;
#   lib/pkgconfig/ruvidez.pc.
# The library is built for one backend, so the package carries it: the target's
# RUVIDEZ_BACKEND_HOST or RUVIDEZ_BACKEND_CUDA definition, and the backend's
# dependencies (the CUDA runtime; on the host backend SLEEF, whose vector math
# the CPU path uses), which the config finds again in the consuming project. Both files are relocatable: they
# locate the prefix from their own position.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(RUVIDEZ_INSTALL "Generate the install and export rules" ${PROJECT_IS_TOP_LEVEL})

if(RUVIDEZ_INSTALL)
  set(RUVIDEZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ruvidez)
  set(RUVIDEZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ruvidez)

  # The headers use std::apply and other C++17; say so to consumers.
  target_compile_features(ruvidez INTERFACE cxx_std_17)
  target_include_directories(ruvidez PUBLIC $<INSTALL_INTERFACE:${RUVIDEZ_INSTALL_INCLUDEDIR}>)

  set(_ruvidez_header_dirs util math levelset array random)
  if(RUVIDEZ_BACKEND STREQUAL "host")
    list(APPEND _ruvidez_header_dirs cuda_standin)
  endif()
  foreach(dir IN LISTS _ruvidez_header_dirs)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
      install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${RUVIDEZ_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h" PATTERN "*.cuh"
        PATTERN "detail" EXCLUDE)
    endif()
  endforeach()
  install(DIRECTORY ${RUVIDEZ_MOVED_HEADERS_DIR}/ DESTINATION ${RUVIDEZ_INSTALL_INCLUDEDIR})

  # On the host backend the library links SLEEF through the imported target
  # ruvidez::sleef (RuvidezSleef.cmake); the package's config defines it again,
  # looking first where this build found the library.
  set(RUVIDEZ_PACKAGE_NEEDS_SLEEF FALSE)
  set(RUVIDEZ_SLEEF_LIBRARY_DIR "")
  if(RUVIDEZ_BACKEND STREQUAL "host")
    set(RUVIDEZ_PACKAGE_NEEDS_SLEEF TRUE)
    get_filename_component(RUVIDEZ_SLEEF_LIBRARY_DIR "${RUVIDEZ_SLEEF_LIBRARY}" DIRECTORY)
  endif()

  install(TARGETS ruvidez EXPORT ruvidezTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(program IN ITEMS ruvidez_main ruvidez_selfcheck ruvidez_mesh)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  # ruvidez_mesh --png finds the renderer beside itself.
  if(TARGET ruvidez_mesh)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/render DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ruvidez_render)
  endif()

  install(EXPORT ruvidezTargets NAMESPACE ruvidez:: FILE ruvidezTargets.cmake
    DESTINATION ${RUVIDEZ_INSTALL_CMAKEDIR})
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ruvidezConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ruvidezConfig.cmake
    INSTALL_DESTINATION ${RUVIDEZ_INSTALL_CMAKEDIR})
  # 0.x releases may change the interface from one minor version to the next.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ruvidezConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ruvidezConfig.cmake ${PROJECT_BINARY_DIR}/ruvidezConfigVersion.cmake
    DESTINATION ${RUVIDEZ_INSTALL_CMAKEDIR})

  # pkg-config: the library is static, so its dependencies go into Libs itself.
  file(RELATIVE_PATH RUVIDEZ_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
    ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" RUVIDEZ_PC_TO_PREFIX "${RUVIDEZ_PC_TO_PREFIX}")
  set(RUVIDEZ_PC_REQUIRES "")
  set(RUVIDEZ_PC_CFLAGS "")
  set(RUVIDEZ_PC_LIBS "")
  if(RUVIDEZ_BACKEND STREQUAL "cuda")
    set(RUVIDEZ_PC_CFLAGS "-DRUVIDEZ_BACKEND_CUDA=1")
    if(NOT RUVIDEZ_DEVICE_CYCLE_SKIP)
      string(APPEND RUVIDEZ_PC_CFLAGS " -DRUVIDEZ_DEVICE_CYCLE_SKIP=0")
    endif()
    foreach(dir IN LISTS CUDAToolkit_INCLUDE_DIRS)
      string(APPEND RUVIDEZ_PC_CFLAGS " -I${dir}")
    endforeach()
    set(RUVIDEZ_PC_LIBS "-L${CUDAToolkit_LIBRARY_DIR} -lcudart")
  else()
    set(RUVIDEZ_PC_CFLAGS "-DRUVIDEZ_BACKEND_HOST=1")
  endif()
  if(RUVIDEZ_PACKAGE_NEEDS_SLEEF)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(_ruvidez_sleef_pc QUIET sleef)
    endif()
    if(_ruvidez_sleef_pc_FOUND)
      set(RUVIDEZ_PC_REQUIRES "sleef")
    else()
      string(APPEND RUVIDEZ_PC_LIBS " -L${RUVIDEZ_SLEEF_LIBRARY_DIR} -lsleef")
    endif()
  endif()
  if(CMAKE_THREAD_LIBS_INIT)
    string(APPEND RUVIDEZ_PC_LIBS " ${CMAKE_THREAD_LIBS_INIT}")
  endif()
  if(RUVIDEZ_PC_REQUIRES)
    set(RUVIDEZ_PC_REQUIRES_LINE "Requires: ${RUVIDEZ_PC_REQUIRES}\n")
  else()
    set(RUVIDEZ_PC_REQUIRES_LINE "")
  endif()
  string(STRIP "-L\${libdir} -lruvidez ${RUVIDEZ_PC_LIBS}" RUVIDEZ_PC_LIBS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ruvidez.pc.in ${PROJECT_BINARY_DIR}/ruvidez.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ruvidez.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
