// The Python module ruvidez: the area pass, the mesh (indexed, or the mesh
// pass's triangle buffer), the level-set function on numpy arrays, and the
// survey's exact areas on grids of any size.
//
// Every call checks its arguments before any work (TypeError for a wrong
// type or dtype, ValueError for a wrong value or shape), then releases the
// GIL while the library runs. The library's passes are not meant to run two
// at a time, so calls from several Python threads take turns. The passes
// print their own lines through the library's message sink; the module
// takes them while a pass runs and drops them when it succeeds, or raises
// RuntimeError with them when it fails. The arrays returned own the library's buffers: nothing
// is copied.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "levelset/kelcufracls_areapass.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_gridpass.hpp"
#include "levelset/kelcufracls_indexedmesh.hpp"
#include "levelset/kelcufracls_kernelset.hpp"
#include "levelset/kelcufracls_meshpass.hpp"
#include "levelset/kelcufracls_plyfile.hpp"
#include "levelset/kelcufracls_pointvalues.hpp"
#include "util/kelcu_cuda.hpp"
#include "util/kelcu_defs.hpp"
#include "util/messages.hpp"

namespace py = pybind11;
using namespace ruvidez::fractallevelset;

namespace {

std::mutex& library_turn() {
  static std::mutex m;
  return m;
}

// The library's lines go into a string while a pass runs (util/messages.hpp).
struct caught_output {
  std::string text;
  ruvidez::util::message_sink previous;
  bool catching = true;

  caught_output() {
    ruvidez::util::message_sink mine;
    mine.write = [](void* self, const char* line, size_t length) {
      static_cast<caught_output*>(self)->text.append(line, length);
    };
    mine.context = this;
    previous = ruvidez::util::set_message_sink(mine);
  }

  // Puts the previous sink back and returns what was caught, without its last newline.
  std::string finish() {
    if (catching) {
      ruvidez::util::set_message_sink(previous);
      catching = false;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  caught_output(const caught_output&) = delete;
  caught_output& operator=(const caught_output&) = delete;
  ~caught_output() { finish(); }
};

void fail_pass(const char* pass, const std::string& why) {
  throw std::runtime_error(std::string(pass) + " failed" + (why.empty() ? "" : ": " + why));
}

bool is_integer(const py::handle& h) { return py::isinstance<py::int_>(h) && !py::isinstance<py::bool_>(h); }

bool is_number(const py::handle& h) { return is_integer(h) || py::isinstance<py::float_>(h); }

float finite_float(const py::handle& h, const char* name) {
  if (!is_number(h)) throw py::type_error(std::string(name) + " must be a number");
  const double v = h.cast<double>();
  const float f = static_cast<float>(v);
  if (!std::isfinite(v) || !std::isfinite(f)) throw py::value_error(std::string(name) + " must be finite as a float");
  return f;
}

ruvidez::cuvec3f point_of(const py::handle& h, const char* name) {
  if (!py::isinstance<py::sequence>(h) || py::isinstance<py::str>(h) || py::len(h) != 3) {
    throw py::type_error(std::string(name) + " must be a sequence of three numbers (x, y, z)");
  }
  const py::sequence s = py::reinterpret_borrow<py::sequence>(h);
  const std::string what = std::string("each coordinate of ") + name;
  return ruvidez::cuvec3f(finite_float(s[0], what.c_str()), finite_float(s[1], what.c_str()),
                          finite_float(s[2], what.c_str()));
}

int cell_count(const py::handle& h) {
  if (!is_integer(h)) throw py::type_error("n must be an int or three ints (nx, ny, nz)");
  const long long v = h.cast<long long>();
  if (v <= 0 || v > 0x7fffffff) throw py::value_error("every cell count must be a whole number from 1 to 2^31 - 1");
  return static_cast<int>(v);
}

main_functionpars function_of(const py::object& niter, const py::object& level, const py::object& bailout) {
  if (!is_integer(niter)) throw py::type_error("niter must be an int");
  const long long k = niter.cast<long long>();
  if (k < 0 || k > 0x7fffffff) throw py::value_error("niter must be 0 or more (and fit an int)");
  main_functionpars fp;
  fp.niter = static_cast<int>(k);
  fp.level = finite_float(level, "level");
  fp.bailout = finite_float(bailout, "bailout");
  if (const char* why = mt_function_refusal(fp)) throw py::value_error(why);
  return fp;
}

// The box [lower, upper] into pars: finite floats, lower below upper on every axis.
void set_box(const py::object& lower, const py::object& upper, marchingtet_pars* pars) {
  pars->lowercorner = point_of(lower, "lower");
  pars->uppercorner = point_of(upper, "upper");
  const ruvidez::cuvec3f& a = pars->lowercorner;
  const ruvidez::cuvec3f& b = pars->uppercorner;
  if (!(a.x < b.x && a.y < b.y && a.z < b.z)) {
    throw py::value_error("the lower corner must lie below the upper corner on every axis");
  }
}

marchingtet_pars grid_of(const py::object& n, const py::object& niter, const py::object& level,
                         const py::object& bailout, const py::object& lower, const py::object& upper) {
  marchingtet_pars pars;
  if (py::isinstance<py::sequence>(n) && !py::isinstance<py::str>(n)) {
    if (py::len(n) != 3) throw py::type_error("n must be an int or three ints (nx, ny, nz)");
    const py::sequence s = py::reinterpret_borrow<py::sequence>(n);
    pars.nx = cell_count(s[0]);
    pars.ny = cell_count(s[1]);
    pars.nz = cell_count(s[2]);
  } else {
    pars.nx = pars.ny = pars.nz = cell_count(n);
  }
  pars.fpars = function_of(niter, level, bailout);
  set_box(lower, upper, &pars);
  if (const char* why = mt_surface_refusal(pars)) throw py::value_error(why);
  mt_launch_shape shape;
  if (!mt_launch_shape_for(pars, &shape)) {
    throw py::value_error("grid of " + std::to_string(pars.nx) + " x " + std::to_string(pars.ny) + " x " +
                          std::to_string(pars.nz) + " cells is too large for one pass");
  }
  return pars;
}

mt_power_map map_of(bool fast_power) { return fast_power ? mt_power_map::fast : mt_power_map::standard; }

template <class T>
py::capsule owner_of(T* data, void (*release)(void*)) {
  return py::capsule(static_cast<void*>(data), release);
}

float area(const py::object& n, const py::object& niter, const py::object& level, const py::object& bailout,
           const py::object& lower, const py::object& upper, bool fast_power) {
  const marchingtet_pars pars = grid_of(n, niter, level, bailout, lower, upper);
  float result = 0.0f;
  int status;
  std::string messages;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    caught_output caught;
    status = fast_power ? marchingtets_area_gpu_checked_fastpower(pars, &result)
                        : marchingtets_area_gpu_checked(pars, &result);
    messages = caught.finish();
  }
  if (status != ruvidez::kelcu_success) fail_pass("the area pass", messages);
  return result;
}

py::object soup_mesh(const marchingtet_pars& pars, bool fast_power) {
  bagoftriangles bag;
  int status;
  std::string messages;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    caught_output caught;
    status = fast_power ? marchingtets_gpu_checked_fastpower(pars, &bag) : marchingtets_gpu_checked(pars, &bag);
    messages = caught.finish();
  }
  if (status != ruvidez::kelcu_success) fail_pass("the mesh pass", messages);
  const py::ssize_t ntri = bag.triangle_count();
  float* data = bag.trianglebuffer.data;
  if (data == nullptr) return py::array_t<float>({ntri, py::ssize_t{3}, py::ssize_t{3}});
  // The bag's buffer comes from new[]; the array takes it over.
  bag.trianglebuffer.data = nullptr;
  bag.trianglebuffer.length = 0;
  const py::capsule owner = owner_of(data, [](void* p) { delete[] static_cast<float*>(p); });
  return py::array_t<float>({ntri, py::ssize_t{3}, py::ssize_t{3}}, data, owner);
}

py::object mesh(const py::object& n, const py::object& niter, const py::object& level, const py::object& bailout,
                const py::object& lower, const py::object& upper, bool fast_power, bool soup) {
  const marchingtet_pars pars = grid_of(n, niter, level, bailout, lower, upper);
  if (soup) return soup_mesh(pars, fast_power);
  mt_indexed_mesh m;
  int status;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    status = mt_indexed_mesh_pass(pars, map_of(fast_power), &m);
  }
  if (status != ruvidez::kelcu_success) fail_pass("the indexed mesh pass", m.message);
  const py::ssize_t nv = m.nvertices;
  const py::ssize_t nf = m.nfaces;
  // Both buffers come from malloc; each array takes one over (an empty mesh has none).
  const auto release = [](void* p) { std::free(p); };
  py::array_t<float> vertices =
      m.vertices == nullptr ? py::array_t<float>({nv, py::ssize_t{3}})
                            : py::array_t<float>({nv, py::ssize_t{3}}, m.vertices, owner_of(m.vertices, release));
  m.vertices = nullptr;
  py::array_t<int> faces = m.faces == nullptr
                               ? py::array_t<int>({nf, py::ssize_t{3}})
                               : py::array_t<int>({nf, py::ssize_t{3}}, m.faces, owner_of(m.faces, release));
  m.faces = nullptr;
  return py::make_tuple(vertices, faces);
}

py::array_t<float> field(const py::object& points, const py::object& niter, const py::object& level,
                         const py::object& bailout, bool fast_power, bool accelerated) {
  if (!py::isinstance<py::array>(points)) throw py::type_error("points must be a numpy array of dtype float32");
  const py::array given = py::reinterpret_borrow<py::array>(points);
  if (!given.dtype().is(py::dtype::of<float>())) {
    throw py::type_error("points must have dtype float32, not " + std::string(py::str(given.dtype())));
  }
  if (given.ndim() != 2 || given.shape(1) != 3) {
    throw py::value_error("points must have shape (M, 3), not " + std::string(py::str(points.attr("shape"))));
  }
  const main_functionpars fp = function_of(niter, level, bailout);
  // A C-ordered float32 view, copied only when the given array is not one.
  const auto xyz = py::array_t<float, py::array::c_style>::ensure(given);
  if (!xyz) throw py::error_already_set();
  const py::ssize_t count = xyz.shape(0);
  py::array_t<float> out(count);
  int status;
  {
    const float* in = xyz.data();
    float* values = out.mutable_data();
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    const bool previous = set_accelerated_kernels(accelerated);
    status = mt_evaluate_points(fp, map_of(fast_power), in, values, count);
    set_accelerated_kernels(previous);
  }
  if (status != ruvidez::kelcu_success) fail_pass("evaluating the level-set function", "");
  return out;
}

// An int, or a sequence of ints, each from low to high and no two equal.
std::vector<int> distinct_ints(const py::object& h, const char* name, long long low, long long high) {
  std::vector<int> values;
  const auto take = [&](const py::handle& v) {
    if (!is_integer(v)) throw py::type_error(std::string(name) + " must be an int or a sequence of ints");
    const long long x = v.cast<long long>();
    if (x < low || x > high) {
      throw py::value_error(std::string(name) + " values must lie from " + std::to_string(low) + " to " +
                            std::to_string(high) + ", not " + std::to_string(x));
    }
    if (std::find(values.begin(), values.end(), static_cast<int>(x)) != values.end()) {
      throw py::value_error(std::string(name) + " holds " + std::to_string(x) + " twice");
    }
    values.push_back(static_cast<int>(x));
  };
  if (py::isinstance<py::sequence>(h) && !py::isinstance<py::str>(h)) {
    for (const py::handle v : py::reinterpret_borrow<py::sequence>(h)) take(v);
    if (values.empty()) throw py::value_error(std::string(name) + " must hold at least one value");
  } else {
    take(h);
  }
  return values;
}

// The rows of ruvidez_survey: every grid's exact area at every count, each
// grid computed once for all the counts (one orbit per sample read at each).
py::list survey(const py::object& niter, const py::object& n, const py::object& level, const py::object& bailout,
                const py::object& lower, const py::object& upper, bool fast_power, const py::object& chunk_planes) {
  const std::vector<int> counts = distinct_ints(niter, "niter", 0, 0x7fffffff);
  std::vector<int> grids = distinct_ints(n, "n", 1, 46340);  // nx*ny within a 32-bit int
  std::sort(grids.begin(), grids.end());
  if (!is_integer(chunk_planes)) throw py::type_error("chunk_planes must be an int");
  const long long planes = chunk_planes.cast<long long>();
  if (planes < 0 || planes > 0x7fffffff) throw py::value_error("chunk_planes must be 0 (the default size) or more");
  marchingtet_pars pars;
  pars.fpars = function_of(py::int_(0), level, bailout);
  set_box(lower, upper, &pars);
  // The grid of g x g x g cells over the box.
  const auto cube_of = [&pars](int g) {
    marchingtet_pars p = pars;
    p.nx = p.ny = p.nz = g;
    return p;
  };
  for (const int g : grids) {
    if (const char* why = mt_surface_refusal(cube_of(g))) {
      throw py::value_error(std::string(why) + " (the grid of " + std::to_string(g) + "^3 cells)");
    }
  }
  std::vector<int> increasing = counts;
  std::sort(increasing.begin(), increasing.end());
  const mt_kernel_set& kernels = fast_power ? mt_fastpower_kernels() : mt_standard_kernels();
  // results[g * counts + t]: grid g at the count increasing[t].
  std::vector<mt_chunk_result> results(grids.size() * increasing.size());
  std::string failure;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    for (size_t g = 0; g < grids.size() && failure.empty(); ++g) {
      mt_chunk_result* out = results.data() + g * increasing.size();
      if (mt_grid_pass_niters(cube_of(grids[g]), kernels, increasing.data(), static_cast<int>(increasing.size()),
                              planes, out) != ruvidez::kelcu_success) {
        failure = "N " + std::to_string(grids[g]) + ", " + out[0].error;
      }
    }
  }
  if (!failure.empty()) fail_pass("the survey", failure);
  py::list rows;
  for (const int k : counts) {
    const size_t t = static_cast<size_t>(std::find(increasing.begin(), increasing.end(), k) - increasing.begin());
    for (size_t g = 0; g < grids.size(); ++g) {
      const mt_chunk_result& r = results[g * increasing.size() + t];
      const double area = ruvidez::exact_sum_to_double(r.area);
      py::dict row;
      row["niter"] = k;
      row["n"] = grids[g];
      row["area"] = area;
      row["scaled_area"] = mt_scaled_area(cube_of(grids[g]), area);
      row["triangles"] = r.triangles;
      row["cut_cells"] = r.cut_cells;
      row["cells"] = static_cast<long long>(grids[g]) * grids[g] * grids[g];
      rows.append(row);
    }
  }
  return rows;
}

// A C-ordered (N, 3) array of exactly the dtype T, checked the way field checks its points.
template <class T>
py::array_t<T, py::array::c_style> rows_of_three(const py::object& a, const char* name, const char* dtype) {
  if (!py::isinstance<py::array>(a)) throw py::type_error(std::string(name) + " must be a numpy array of " + dtype);
  const py::array given = py::reinterpret_borrow<py::array>(a);
  if (!given.dtype().is(py::dtype::of<T>())) {
    throw py::type_error(std::string(name) + " must have dtype " + dtype + ", not " +
                         std::string(py::str(given.dtype())));
  }
  if (given.ndim() != 2 || given.shape(1) != 3) {
    throw py::value_error(std::string(name) + " must have shape (N, 3), not " + std::string(py::str(a.attr("shape"))));
  }
  auto rows = py::array_t<T, py::array::c_style>::ensure(given);
  if (!rows) throw py::error_already_set();
  return rows;
}

void write_ply(const std::string& path, const py::object& vertices, const py::object& faces) {
  const auto v = rows_of_three<float>(vertices, "vertices", "float32");
  const auto f = rows_of_three<int>(faces, "faces", "int32");
  const int* fi = f.data();
  const py::ssize_t nv = v.shape(0);
  for (py::ssize_t i = 0; i < 3 * f.shape(0); ++i) {
    if (fi[i] < 0 || fi[i] >= nv) throw py::value_error("faces must hold vertex numbers from 0 to len(vertices) - 1");
  }
  // A view of the arrays as a mesh; the record must not free them.
  mt_indexed_mesh mesh;
  mesh.vertices = const_cast<float*>(v.data());
  mesh.faces = const_cast<int*>(fi);
  mesh.nvertices = nv;
  mesh.nfaces = f.shape(0);
  int status;
  {
    py::gil_scoped_release unlocked;
    errno = 0;
    status = save_ply(mesh, path.c_str());
  }
  const int err = errno;
  mesh.vertices = nullptr;
  mesh.faces = nullptr;
  if (status != ruvidez::kelcu_success) {
    errno = err;
    if (err != 0) PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    else PyErr_Format(PyExc_OSError, "cannot write %s", path.c_str());
    throw py::error_already_set();
  }
}

}  // namespace

PYBIND11_MODULE(ruvidez, m) {
  m.doc() =
      "The level set of the power-8 fractal: its area, its mesh and the function itself.\n\n"
      "A grid is n cells along every axis (or n = (nx, ny, nz)) over the box [lower, upper];\n"
      "the surface is where the last iterate's norm of the power-8 map equals level, after\n"
      "at most niter steps that stop once the norm exceeds bailout. niter = 0 gives the\n"
      "sphere of radius level about the origin.";
  const py::tuple lo = py::make_tuple(-1.2, -1.2, -1.2);
  const py::tuple hi = py::make_tuple(1.2, 1.2, 1.2);
  m.def("area", &area,
        "The area pass: the summed area of the mesh's triangles as a float, the number\n"
        "`ruvidez_mesh --area-only` prints. fast_power=True uses the transcendental-free\n"
        "power map (several times faster, areas differ by rounding).",
        py::kw_only(), py::arg("n") = 64, py::arg("niter") = 64, py::arg("level") = 2.0, py::arg("bailout") = 10.0,
        py::arg("lower") = lo, py::arg("upper") = hi, py::arg("fast_power") = false);
  m.def("mesh", &mesh,
        "The mesh as (vertices, faces): float32 (V, 3) and int32 (F, 3), every vertex shared\n"
        "by the faces around it and each face's normal (right-hand rule) pointing outwards,\n"
        "towards larger function values. The mesh is closed wherever the surface stays\n"
        "inside the box. soup=True returns instead the mesh pass's triangle buffer as\n"
        "float32 (F, 3, 3), exactly as the mesh pass writes it (the same triangles).",
        py::kw_only(), py::arg("n") = 64, py::arg("niter") = 64, py::arg("level") = 2.0, py::arg("bailout") = 10.0,
        py::arg("lower") = lo, py::arg("upper") = hi, py::arg("fast_power") = false, py::arg("soup") = false);
  m.def("field", &field,
        "The level-set function (|last iterate| - level) at an (M, 3) float32 array of points,\n"
        "as float32 (M,): the values the mesher's cells get at those points. accelerated=False\n"
        "evaluates it point by point as the kernels are written, the reference the default\n"
        "must equal bit for bit.",
        py::arg("points"), py::kw_only(), py::arg("niter") = 64, py::arg("level") = 2.0, py::arg("bailout") = 10.0,
        py::arg("fast_power") = false, py::arg("accelerated") = true);
  m.def("survey", &survey,
        "The rows of `ruvidez_survey`: the area on every grid of n x n x n cells (n one int\n"
        "or several) at every iteration count of niter, as a list of dicts with the keys\n"
        "niter, n, area, scaled_area (the area in cell faces), triangles and cells, by niter\n"
        "in the order given and n increasing. Each area is the exact sum of the float area\n"
        "of every triangle, rounded once to a double: the same bits as the survey's, for any\n"
        "thread count and chunk size. A grid is computed chunk by chunk (chunk_planes planes\n"
        "of cells each; 0 chooses about 2^25 cells) in memory that grows with n^2, once for\n"
        "all its counts.",
        py::kw_only(), py::arg("niter") = py::make_tuple(32, 64, 128, 256),
        py::arg("n") = py::make_tuple(32, 64, 128, 256, 512), py::arg("level") = 2.0, py::arg("bailout") = 10.0,
        py::arg("lower") = lo, py::arg("upper") = hi, py::arg("fast_power") = false, py::arg("chunk_planes") = 0);
#if defined(RUVIDEZ_BACKEND_CUDA)
  m.attr("backend") = "cuda";
#else
  m.attr("backend") = "host";
#endif
  m.def("device_present", &ruvidez::gpu_device_present,
        "True when the library's kernels can run: always on the host backend, on the cuda\n"
        "backend when a GPU is present.");
  m.def("write_ply", &write_ply,
        "Writes (vertices, faces) as mesh() returns them to path as binary little-endian PLY\n"
        "(the format of `ruvidez_mesh --format ply`), directly, without a temporary file.\n"
        "Raises OSError when the file cannot be written.",
        py::arg("path"), py::arg("vertices"), py::arg("faces"));
}
