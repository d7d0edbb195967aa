# Chooses the GPU backend (RUVIDEZ_BACKEND: auto, host or cuda) and, for cuda,
# enables the CUDA language with the default device architectures (unless
# CMAKE_CUDA_ARCHITECTURES is given).

include(CheckLanguage)

function(_ruvidez_gpu_present out)
  set(${out} FALSE PARENT_SCOPE)
  find_program(_ruvidez_nvidia_smi nvidia-smi)
  if(_ruvidez_nvidia_smi)
    execute_process(COMMAND ${_ruvidez_nvidia_smi} -L
      RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_QUIET)
    if(rc EQUAL 0 AND listing MATCHES "GPU [0-9]")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# The device architectures built by default: machine code for the GPUs
# people have (compute capability 5.2 while the toolkit still supports it,
# then 7.5 Turing, 8.0 A100, 8.6 Ampere, 8.9 Ada, 9.0 Hopper, 10.0 Blackwell
# B200 and 12.0 Blackwell RTX 50) and PTX for the newest of them, which the
# driver compiles at start-up for anything newer. Without their own machine
# code, Blackwell GPUs would compile the PTX of every module at first load.
# A GPU older than the PTX and not in the list has no code; the library then
# says so in one line at its first pass (util/gpu_state.hpp), and that a
# GPU below what the toolkit builds at all (7.5 for CUDA 13) needs another
# toolkit. Entries the toolkit does not know are left out. `native` is not a
# default: build machines often have no GPU.
set(RUVIDEZ_DEFAULT_CUDA_ARCHITECTURES 52 75 80 86 89 90 100 120)

function(_ruvidez_default_cuda_architectures out)
  execute_process(COMMAND ${CMAKE_CUDA_COMPILER} --list-gpu-arch
    RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_QUIET)
  set(known "")
  if(rc EQUAL 0)
    string(REGEX MATCHALL "compute_[0-9]+" listed "${listed}")
    string(REPLACE "compute_" "" known "${listed}")
  endif()
  set(kept "")
  foreach(a IN LISTS RUVIDEZ_DEFAULT_CUDA_ARCHITECTURES)
    # An old toolkit that cannot list its architectures gets the list as it is.
    if(NOT known OR a IN_LIST known)
      list(APPEND kept ${a})
    endif()
  endforeach()
  list(POP_BACK kept newest)
  list(TRANSFORM kept APPEND "-real")
  list(APPEND kept ${newest})
  if(NOT 52 IN_LIST known AND known)
    message(STATUS "ruvidez: this CUDA toolkit has no sm_52; GPUs of compute capability below 7.5 are not served")
  endif()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

macro(ruvidez_select_backend)
  if(NOT RUVIDEZ_BACKEND MATCHES "^(auto|host|cuda)$")
    message(FATAL_ERROR "RUVIDEZ_BACKEND must be auto, host or cuda (got '${RUVIDEZ_BACKEND}')")
  endif()
  if(RUVIDEZ_BACKEND STREQUAL "auto")
    check_language(CUDA)
    _ruvidez_gpu_present(_ruvidez_has_gpu)
    if(CMAKE_CUDA_COMPILER AND _ruvidez_has_gpu)
      set(RUVIDEZ_BACKEND cuda)
    else()
      set(RUVIDEZ_BACKEND host)
    endif()
  endif()
  if(RUVIDEZ_BACKEND STREQUAL "cuda")
    if(NOT CMAKE_CUDA_COMPILER)
      check_language(CUDA)
    endif()
    if(NOT CMAKE_CUDA_COMPILER)
      message(FATAL_ERROR "RUVIDEZ_BACKEND=cuda needs a CUDA compiler (nvcc)")
    endif()
    _ruvidez_default_cuda_architectures(RUVIDEZ_CUDA_DEFAULT_ARCHITECTURES)
    if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
      set(CMAKE_CUDA_ARCHITECTURES "${RUVIDEZ_CUDA_DEFAULT_ARCHITECTURES}" CACHE STRING "CUDA device architectures")
    endif()
    enable_language(CUDA)
    set(CMAKE_CUDA_STANDARD 17)
    set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  endif()
  message(STATUS "ruvidez: backend ${RUVIDEZ_BACKEND}")
  if(RUVIDEZ_BACKEND STREQUAL "cuda")
    message(STATUS "ruvidez: CUDA architectures ${CMAKE_CUDA_ARCHITECTURES}")
  endif()
endmacro()
