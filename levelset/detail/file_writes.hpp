// Implementation detail of the mesh writers (ply_file, mesh_files,
// mesh_stream): the one way they put bytes into a stream.
#pragma once

#include <cstddef>
#include <cstdio>

namespace ruvidez {
namespace fractallevelset {
namespace detail {

// Writes every byte or says it could not. Nothing to write is written at
// once: an empty mesh's arrays may be null, which fwrite may not be given.
inline bool write_all(const void* data, std::size_t bytes, std::FILE* fp) {
  return bytes == 0 || std::fwrite(data, 1, bytes, fp) == bytes;
}

}  // namespace detail
}  // namespace fractallevelset
}  // namespace ruvidez
