// Readiness of the GPU for the library's kernels: the one line and the
// failed pass when the driver is too old for the runtime, the build has no
// code for the device or the context is lost (driven by the stand-in's hooks), errors that clear leaving the
// context usable; launch shapes beyond the hardware's refused on every
// backend; and the architectures the cuda build's device code is made for.
#include <gtest/gtest.h>

#include <elf.h>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "levelset/chunk_pass.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/point_values.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_state.hpp"
#include "util/launch.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;
using ruvidez_test::capture_stdout;

RUVIDEZ_KERNEL void write_global_index(int* out) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[t] = t;
}

TEST(LaunchShapes, ShapesBeyondTheHardwareAreRefusedAndNothingRuns) {
  RUVIDEZ_REQUIRE_DEVICE();
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 2048 * sizeof(int)), cudaSuccess);
  const std::vector<int> minus(2048, -1);
  ASSERT_EQ(cudaMemcpy(dev, minus.data(), 2048 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  struct shape {
    long long blocks, threads;
  };
  // The last three would narrow to valid shapes (2^32 + 1 blocks to one block, 2^32 + 32 threads to 32).
  const shape shapes[] = {
      {0, 32}, {1, 0}, {1, 1025}, {-4, 32}, {1LL << 31, 32}, {(1LL << 32) + 1, 32}, {1, (1LL << 32) + 32}};
  for (const shape s : shapes) {
    cudaGetLastError();
    ruvidez::launch(write_global_index, s.blocks, s.threads)(dev);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << s.blocks << " x " << s.threads;
    EXPECT_EQ(ruvidez::launch_checked(write_global_index, s.blocks, s.threads)(dev), cudaErrorInvalidConfiguration);
  }
  std::vector<int> out(2048, 0);
  ASSERT_EQ(cudaMemcpy(out.data(), dev, 2048 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int v : out) ASSERT_EQ(v, -1);
  cudaFree(dev);
  EXPECT_FALSE(ruvidez::gpu_context_lost()) << "a refused shape leaves the context as it was";
}

#if defined(RUVIDEZ_BACKEND_HOST)

marchingtet_pars small_fractal() { return ruvidez_test::experiment_grid(8, 8, 8, 4, 2.0f); }

// Each case starts from a fresh context and forgets it afterwards, as a new process would.
class GpuReadiness : public ::testing::Test {
 protected:
  void SetUp() override {
    ruvidez::reset_gpu_state();
    engine = set_accelerated_kernels(false);
    blocks = cuda_standin::live_device_blocks();
  }
  void TearDown() override {
    cuda_standin::clear_fault_injection();
    ruvidez::reset_gpu_state();
    set_accelerated_kernels(engine);
  }

  // The passes fail with exactly `line` after their names, allocate nothing and leave the bag alone.
  void expect_passes_fail_with(const std::string& line) {
    float area = -1.0f;
    int status = 0;
    std::string out = capture_stdout([&] { status = marchingtets_area_gpu_checked(small_fractal(), &area); });
    EXPECT_EQ(status, ruvidez::kelcu_failure);
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(out, "marchingtets_area_gpu error: " + line + "\n");
    bagoftriangles bag;
    bag.trianglebuffer.resize(9);
    out = capture_stdout([&] { status = marchingtets_gpu_checked(small_fractal(), &bag); });
    EXPECT_EQ(status, ruvidez::kelcu_failure);
    EXPECT_EQ(out, "marchingtets_gpu error: " + line + "\n");
    EXPECT_EQ(bag.trianglebuffer.length, 9);
    // The indexed mesh keeps its line; the field at a list of points prints it.
    mt_indexed_mesh mesh;
    EXPECT_EQ(mt_indexed_mesh_pass(small_fractal(), mt_power_map::standard, &mesh), ruvidez::kelcu_failure);
    EXPECT_EQ(std::string(mesh.message), line.substr(0, sizeof mesh.message - 1));
    const float xyz[6] = {0.1f, 0.2f, 0.3f, 0.5f, 0.5f, 0.5f};
    float values[2] = {};
    out = capture_stdout(
        [&] { status = mt_evaluate_points(small_fractal().fpars, mt_power_map::standard, xyz, values, 2); });
    EXPECT_EQ(status, ruvidez::kelcu_failure);
    EXPECT_EQ(out, "mt_evaluate_points error: " + line + "\n");
    EXPECT_EQ(cuda_standin::live_device_blocks(), blocks);
  }

  bool engine = true;
  size_t blocks = 0;
};

TEST_F(GpuReadiness, ReadyDeviceSaysNothing) {
  EXPECT_EQ(ruvidez::gpu_unusable_reason(), "");
  const std::string out = capture_stdout([] { EXPECT_EQ(ruvidez::gpu_ready("pass"), ruvidez::kelcu_success); });
  EXPECT_EQ(out, "");
}

TEST_F(GpuReadiness, NoCodeForTheDeviceIsOneLineAtEveryPass) {
  // The stand-in's runtime is that of CUDA 13, which builds nothing below compute capability 7.5.
  const struct {
    int major, minor;
    const char* line;
  } cases[] = {
      {6, 1,
       "this build has no code for compute capability 6.1, and CUDA 13.0 cannot build code below 7.5; build with a "
       "CUDA toolkit that still supports it and -DCMAKE_CUDA_ARCHITECTURES=61"},
      {10, 3, "this build has no code for compute capability 10.3; rebuild with -DCMAKE_CUDA_ARCHITECTURES=103"},
  };
  for (const auto& c : cases) {
    cuda_standin::clear_fault_injection();
    ruvidez::reset_gpu_state();
    cuda_standin::lack_kernel_image(c.major, c.minor);
    const std::string line = c.line;
    EXPECT_EQ(ruvidez::gpu_unusable_reason(), line);
    const std::string out = capture_stdout([] { EXPECT_EQ(ruvidez::gpu_ready("pass"), ruvidez::kelcu_failure); });
    EXPECT_EQ(out, "pass error: " + line + "\n");
    expect_passes_fail_with(line);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the check leaves no error pending";
    EXPECT_FALSE(ruvidez::gpu_context_lost());
  }
}

TEST_F(GpuReadiness, ADriverTooOldForTheRuntimeIsSaidInTheRuntimesWordsAndIsNoLostContext) {
  const std::string insufficient = cudaGetErrorString(cudaErrorInsufficientDriver);
  const struct {
    int driver;  // the CUDA version the driver serves; 0: none installed
    std::string line;
  } cases[] = {
      {12040, "the NVIDIA driver is too old for this build (" + insufficient +
                  "): it serves CUDA 12.4, the build needs CUDA 13.0; install NVIDIA driver 580 or newer"},
      {0, "no NVIDIA driver is installed (" + insufficient +
              "); a GPU needs NVIDIA driver 580 or newer for this build's CUDA 13.0"},
  };
  for (const auto& c : cases) {
    cuda_standin::clear_fault_injection();
    ruvidez::reset_gpu_state();
    cuda_standin::old_driver(c.driver);
    EXPECT_EQ(ruvidez::gpu_unusable_reason(), c.line);
    EXPECT_LT(c.line.size(), sizeof(mt_chunk_result{}.error)) << "the line fits the buffers callers keep it in";
    expect_passes_fail_with(c.line);
    // The runtime repeats this error at every call, so a second read finds it
    // again; it is still not a lost context, and the line stays the driver's.
    ruvidez::device_buffer<int> buffer(16);
    EXPECT_FALSE(buffer.ok());
    int* raw = nullptr;
    EXPECT_NE(cudaMalloc(&raw, 64), cudaSuccess);
    EXPECT_EQ(ruvidez::take_last_error(), cudaErrorInsufficientDriver);
    EXPECT_FALSE(ruvidez::gpu_context_lost());
    EXPECT_EQ(ruvidez::gpu_unusable_reason(), c.line);
    const std::string out = capture_stdout([] { EXPECT_EQ(ruvidez::gpu_ready("pass"), ruvidez::kelcu_failure); });
    EXPECT_EQ(out, "pass error: " + c.line + "\n");
  }
}

TEST_F(GpuReadiness, AStickyKernelFaultLosesTheContextForEveryLaterPass) {
  cuda_standin::fail_kernel(1, true);
  float area = -1.0f;
  const std::string first = capture_stdout([&] { marchingtets_area_gpu_checked(small_fractal(), &area); });
  const std::string fault = cudaGetErrorString(cudaErrorLaunchFailure);
  EXPECT_EQ(first, "marchingtets_gpu_areacount error: " + fault + "\n");
  EXPECT_EQ(area, 0.0f);
  EXPECT_TRUE(ruvidez::gpu_context_lost());
  const std::string line = "the GPU context is lost (" + fault + "); no GPU work can run in this process";
  EXPECT_EQ(ruvidez::gpu_unusable_reason(), line);
  expect_passes_fail_with(line);
}

TEST_F(GpuReadiness, AnErrorThatClearsLeavesTheContextUsable) {
  cuda_standin::fail_kernel(1, false);
  float area = -1.0f;
  capture_stdout([&] { EXPECT_EQ(marchingtets_area_gpu_checked(small_fractal(), &area), ruvidez::kelcu_failure); });
  EXPECT_FALSE(ruvidez::gpu_context_lost());
  EXPECT_EQ(ruvidez::gpu_unusable_reason(), "");
  EXPECT_EQ(marchingtets_area_gpu_checked(small_fractal(), &area), ruvidez::kelcu_success);
  EXPECT_GT(area, 0.0f);
}

#endif  // RUVIDEZ_BACKEND_HOST

#if defined(RUVIDEZ_BACKEND_CUDA)

// The architectures one fatbin holds: machine code (ELF) and PTX, by compute capability.
struct fatbin_contents {
  std::set<int> elf;
  std::set<int> ptx;
};

// Entries of the fatbins in a .nv_fatbin section: each fatbin is a 16-byte
// header (magic 0xBA55ED50, version, header size, size) and entries whose
// headers give their kind (1 PTX, 2 ELF), their own header and payload sizes
// and the architecture (compute capability x 10).
void read_fatbins(const std::string& section, fatbin_contents* out) {
  size_t at = 0;
  while (at + 16 <= section.size()) {
    uint32_t magic;
    std::memcpy(&magic, section.data() + at, 4);
    if (magic != 0xBA55ED50u) {
      at += 8;  // fatbins are 8-byte aligned in the section
      continue;
    }
    uint16_t header;
    uint64_t size;
    std::memcpy(&header, section.data() + at + 6, 2);
    std::memcpy(&size, section.data() + at + 8, 8);
    size_t entry = at + header;
    const size_t end = at + header + size;
    while (entry + 32 <= end && end <= section.size()) {
      uint16_t kind;
      uint32_t entry_header, arch;
      uint64_t payload;
      std::memcpy(&kind, section.data() + entry, 2);
      std::memcpy(&entry_header, section.data() + entry + 4, 4);
      std::memcpy(&payload, section.data() + entry + 8, 8);
      std::memcpy(&arch, section.data() + entry + 28, 4);
      if (kind == 1) out->ptx.insert(static_cast<int>(arch));
      if (kind == 2) out->elf.insert(static_cast<int>(arch));
      if (entry_header == 0) break;
      entry += entry_header + payload;
    }
    at = end;
  }
}

// The .nv_fatbin section of a relocatable ELF object, or "".
std::string fatbin_section(const std::string& object) {
  if (object.size() < sizeof(Elf64_Ehdr) || object.compare(0, 4, "\177ELF") != 0) return "";
  Elf64_Ehdr eh;
  std::memcpy(&eh, object.data(), sizeof eh);
  if (eh.e_shoff == 0 || eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr) > object.size()) return "";
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), object.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  for (const Elf64_Shdr& sh : sections) {
    const char* name = object.data() + names.sh_offset + sh.sh_name;
    if (std::strcmp(name, ".nv_fatbin") == 0 && sh.sh_offset + sh.sh_size <= object.size()) {
      return object.substr(sh.sh_offset, sh.sh_size);
    }
  }
  return "";
}

// Every member object of a static library (an "ar" archive).
std::vector<std::string> archive_members(const std::string& archive) {
  std::vector<std::string> members;
  if (archive.compare(0, 8, "!<arch>\n") != 0) return members;
  size_t at = 8;
  while (at + 60 <= archive.size()) {
    const size_t size = std::stoul(archive.substr(at + 48, 10));
    members.push_back(archive.substr(at + 60, size));
    at += 60 + size + (size & 1);
  }
  return members;
}

// "75-real,80-real,90" -> machine code for 75, 80 and 90, PTX for 90; false
// for lists it cannot read ("native", "all").
bool configured(const std::string& list, fatbin_contents* want) {
  std::stringstream in(list);
  for (std::string a; std::getline(in, a, ',');) {
    const size_t dash = a.find('-');
    const std::string number = a.substr(0, dash);
    const std::string kind = dash == std::string::npos ? "" : a.substr(dash + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    if (kind != "virtual") want->elf.insert(std::stoi(number));
    if (kind != "real") want->ptx.insert(std::stoi(number));
  }
  return true;
}

std::string listed(const std::set<int>& archs) {
  std::string s;
  for (int a : archs) s += (s.empty() ? "" : " ") + std::to_string(a);
  return s;
}

#endif  // RUVIDEZ_BACKEND_CUDA

TEST(DeviceCode, TheLibraryHoldsCodeForEveryConfiguredArchitecture) {
#if !defined(RUVIDEZ_BACKEND_CUDA)
  GTEST_SKIP() << "the host backend builds no device code";
#else
  fatbin_contents want;
  if (!configured(RUVIDEZ_CUDA_ARCHITECTURES, &want)) {
    GTEST_SKIP() << "CMAKE_CUDA_ARCHITECTURES=" << RUVIDEZ_CUDA_ARCHITECTURES << " names no list to check";
  }
  const std::string lib = RUVIDEZ_LIBRARY_FILE;
  int with_device_code = 0;
  for (const std::string& member : archive_members(ruvidez_test::read_file(lib))) {
    const std::string section = fatbin_section(member);
    if (section.empty()) continue;
    fatbin_contents got;
    read_fatbins(section, &got);
    ++with_device_code;
    EXPECT_EQ(got.elf, want.elf) << "machine code: " << listed(got.elf);
    EXPECT_EQ(got.ptx, want.ptx) << "PTX: " << listed(got.ptx);
    if (with_device_code == 1) {
      std::printf("libruvidez.a: machine code for %s, PTX for %s\n", listed(got.elf).c_str(), listed(got.ptx).c_str());
    }
  }
  EXPECT_GE(with_device_code, 5) << lib << ": every file with kernels carries a fatbin";
  // The default: machine code from 7.5 on (5.2 too with a toolkit that has
  // it), Blackwell's 10.0 and 12.0 with a toolkit that has them (CUDA 12.8
  // on), and PTX for the newest.
  fatbin_contents defaults;
  ASSERT_TRUE(configured(RUVIDEZ_CUDA_DEFAULT_ARCHITECTURES, &defaults));
  for (int a : {75, 80, 86, 89, 90}) EXPECT_EQ(defaults.elf.count(a), 1u) << a;
#if CUDART_VERSION >= 12080
  for (int a : {100, 120}) EXPECT_EQ(defaults.elf.count(a), 1u) << a;
#endif
  EXPECT_EQ(defaults.ptx, std::set<int>{*defaults.elf.rbegin()});
#endif
}

}  // namespace
