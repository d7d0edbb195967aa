// Status values and launch defaults shared by every module of the library.
//
// Each translation unit gets its own internal copy (namespace-scope constexpr),
// and device code reads the same values. Statuses: 1 success, -1 failure,
// 0 neither. The launch defaults are for operations that take an explicit
// launch shape (blocks x threads).
#pragma once

namespace ruvidez {

constexpr int kelcu_success = 1;
constexpr int kelcu_failure = -1;
constexpr int kelcu_meh = 0;
constexpr int kelcu_defcputhreads = 8;
constexpr int kelcu_defnthreads = 512;
constexpr int kelcu_defnblocks = 256;

}  // namespace ruvidez
