# Headers that moved to a new name keep their old path for one release.
#
# For each pair below, configure time writes a forwarding header at the old
# path under BUILD/moved_headers/: a comment that names the new header and an
# #include of it, nothing else. That folder is on the library's include path
# in the build tree and is installed under include/ruvidez/ with the other
# headers, so code that includes an old path, inside this tree or outside it,
# still compiles. The forwarding headers are generated rather than kept in the
# sources so that no file of the tree sits at an old path: a change made on
# another line of work to a file under its old name then follows the rename
# when it is merged, which it cannot when the old path holds a different file.
# Library code includes the new paths only. Drop a pair to retire its old path.

set(RUVIDEZ_MOVED_HEADERS
  levelset/kelcufracls_areapass.hpp levelset/area_pass.hpp
  levelset/kelcufracls_chunkpass.hpp levelset/chunk_pass.hpp
  levelset/kelcufracls_fastpower.hpp levelset/fast_power.hpp
  levelset/kelcufracls_grid.hpp levelset/grid.hpp
  levelset/kelcufracls_gridpass.hpp levelset/grid_pass.hpp
  levelset/kelcufracls_hausdorff.hpp levelset/hausdorff.hpp
  levelset/kelcufracls_indexedmesh.hpp levelset/indexed_mesh.hpp
  levelset/kelcufracls_kernelset.hpp levelset/kernel_set.hpp
  levelset/kelcufracls_meshpart.hpp levelset/mesh_part.hpp
  levelset/kelcufracls_meshpass.hpp levelset/mesh_pass.hpp
  levelset/kelcufracls_plyfile.hpp levelset/ply_file.hpp
  levelset/kelcufracls_pointvalues.hpp levelset/point_values.hpp
  levelset/kelcufracls_powermap.hpp levelset/power_map.hpp
  levelset/kelcufracls_progress.hpp levelset/progress.hpp
  levelset/kelcufracls_scalarops.hpp levelset/scalar_ops.hpp
  math/kelcu_complex.hpp math/complex.hpp
  math/kelcu_devmath.hpp math/device_math.hpp
  math/kelcu_exactsum.hpp math/exact_sum.hpp
  random/kelcurandlcg_dbuff.hpp random/lcg_device_fill.hpp
  util/kelcu_cuda.hpp util/gpu_runtime.hpp
  util/kelcu_defs.hpp util/defs.hpp
  util/kelcu_devbuffer.hpp util/device_buffer.hpp
  util/kelcu_gpustate.hpp util/gpu_state.hpp
  util/kelcu_hostalloc.hpp util/host_alloc.hpp
  util/kelcu_hostdevice.hpp util/host_device.hpp
  util/kelcu_launch.hpp util/launch.hpp
  util/kelcu_printable.hpp util/printable.hpp
)

set(RUVIDEZ_MOVED_HEADERS_DIR ${PROJECT_BINARY_DIR}/moved_headers)
set(_ruvidez_moved_files "")
list(LENGTH RUVIDEZ_MOVED_HEADERS _ruvidez_moved_count)
math(EXPR _ruvidez_moved_last "${_ruvidez_moved_count} - 1")
foreach(i RANGE 0 ${_ruvidez_moved_last} 2)
  math(EXPR j "${i} + 1")
  list(GET RUVIDEZ_MOVED_HEADERS ${i} old_path)
  list(GET RUVIDEZ_MOVED_HEADERS ${j} new_path)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${new_path} OR EXISTS ${PROJECT_SOURCE_DIR}/${old_path})
    message(FATAL_ERROR "moved header ${old_path} -> ${new_path}: the new path must exist and the old one must not")
  endif()
  # file(CONFIGURE) rewrites a file only when its text changes, so a new
  # configure does not rebuild what includes an old path.
  file(CONFIGURE OUTPUT ${RUVIDEZ_MOVED_HEADERS_DIR}/${old_path} @ONLY CONTENT
"// Old path of @new_path@, kept for one release so that code that includes it
// still compiles: it only includes the new header. Include \"@new_path@\" instead;
// this file will be removed.
#pragma once

#include \"@new_path@\"
")
  list(APPEND _ruvidez_moved_files ${RUVIDEZ_MOVED_HEADERS_DIR}/${old_path})
endforeach()
# A retired pair leaves no stale header behind.
file(GLOB_RECURSE _ruvidez_moved_present ${RUVIDEZ_MOVED_HEADERS_DIR}/*)
foreach(f IN LISTS _ruvidez_moved_present)
  if(NOT f IN_LIST _ruvidez_moved_files)
    file(REMOVE ${f})
  endif()
endforeach()
target_include_directories(ruvidez PUBLIC $<BUILD_INTERFACE:${RUVIDEZ_MOVED_HEADERS_DIR}>)
