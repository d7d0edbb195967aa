// ruvidez_meshopt_simplify: meshoptimizer's simplifier (Debian's
// libmeshoptimizer-dev) on one indexed mesh, for bench_simplify.py to set
// beside the mesh tool's own --simplify. It reads the mesh as raw arrays
// (3 little-endian floats a vertex, 3 int32 a face), simplifies it whole
// towards RATIO times its faces with the border locked and no error bound,
// and writes the faces left in the same raw form:
//
//   ruvidez_meshopt_simplify VERTICES FACES RATIO OUT_FACES
//
// and prints "faces N" and "seconds S" (the processor time of the call).
#include <meshoptimizer.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

template <typename T>
bool read_all(const char* path, std::vector<T>* out) {
  FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) return false;
  std::fseek(fp, 0, SEEK_END);
  const long bytes = std::ftell(fp);
  std::fseek(fp, 0, SEEK_SET);
  out->resize(static_cast<size_t>(bytes) / sizeof(T));
  const bool ok = std::fread(out->data(), sizeof(T), out->size(), fp) == out->size();
  std::fclose(fp);
  return ok;
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ruvidez_meshopt_simplify VERTICES FACES RATIO OUT_FACES\n");
    return 2;
  }
  std::vector<float> vertices;
  std::vector<unsigned int> indices;
  if (!read_all(argv[1], &vertices) || !read_all(argv[2], &indices)) {
    std::fprintf(stderr, "ruvidez_meshopt_simplify: cannot read the mesh\n");
    return 1;
  }
  const double ratio = std::atof(argv[3]);
  const size_t target = static_cast<size_t>(ratio * static_cast<double>(indices.size() / 3)) * 3;
  std::vector<unsigned int> out(indices.size());
  const double start = cpu_seconds();
  const size_t kept = meshopt_simplify(out.data(), indices.data(), indices.size(), vertices.data(), vertices.size() / 3,
                                       3 * sizeof(float), target, 1e30f, meshopt_SimplifyLockBorder, nullptr);
  const double seconds = cpu_seconds() - start;
  FILE* fp = std::fopen(argv[4], "wb");
  if (fp == nullptr || std::fwrite(out.data(), sizeof(unsigned int), kept, fp) != kept || std::fclose(fp) != 0) {
    std::fprintf(stderr, "ruvidez_meshopt_simplify: cannot write %s\n", argv[4]);
    return 1;
  }
  std::printf("faces %zu\nseconds %.3f\n", kept / 3, seconds);
  return 0;
}
