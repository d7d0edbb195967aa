// The extension ruvidez._core under the package ruvidez (python/ruvidez):
// the area pass, the mesh (indexed, or the mesh pass's triangle buffer), the
// level-set function on numpy arrays, and the survey's exact areas on grids
// of any size. The package's Python layer gives these their signatures,
// progress display and normals; what is here checks and computes.
//
// Every call checks its arguments before any work (TypeError for a wrong
// type or dtype, ValueError for a wrong value or shape; a Python int, or
// anything with __index__ such as a numpy integer, is an int; a Python or
// numpy float is a number), then releases the GIL while the library runs.
// While a pass runs, its progress observer takes the GIL briefly at every
// plane to let Python handle signals (Ctrl-C stops the pass within a plane
// and raises KeyboardInterrupt) and to tell an optional callable
// (done, total) how far the whole call has come. The library's passes are not meant to run two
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
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "levelset/area_pass.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/grid_pass.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/mesh_pass.hpp"
#include "levelset/ply_file.hpp"
#include "levelset/point_values.hpp"
#include "levelset/progress.hpp"
#include "util/defs.hpp"
#include "util/gpu_runtime.hpp"
#include "util/messages.hpp"
#if defined(RUVIDEZ_WITH_SIMPLIFY)
#include "simplify/slab_simplify.hpp"
#endif

namespace py = pybind11;
using namespace ruvidez::fractallevelset;

namespace {

// One mutex for the whole process, built on first use. Callers release the GIL before they lock
// it: a thread waiting here with the GIL held would stop every other Python thread for the length
// of a pass.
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

// The progress observer of one call, while a pass (or the survey's passes)
// runs. Every report takes the GIL: Python runs its signal handlers
// (PyErr_CheckSignals), then the callable, if any, hears (done, total) of
// the whole call, where a sweep that ends (done == its total) adds its cells
// to the cells already done. An exception from either stops the pass and is
// kept until the pass has returned.
struct python_observer {
  PyObject* callable = nullptr;  // borrowed; null for none
  long long total = 0;           // the call's cells: every sweep's added up
  long long before = 0;          // cells of the sweeps already ended
  long long told = -1;           // what the callable heard last
  PyObject* error[3] = {nullptr, nullptr, nullptr};
  mt_progress_observer previous;

  static bool report(void* self, long done, long sweep) {
    auto* o = static_cast<python_observer*>(self);
    if (o->error[0] != nullptr) return false;
    const long long so_far = std::min(o->total, o->before + done);
    if (done >= sweep) o->before += sweep;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0 && o->tell(so_far)) return true;
    PyErr_Fetch(&o->error[0], &o->error[1], &o->error[2]);
    return false;
  }

  // Calls the callable (GIL held); false when it raised.
  bool tell(long long done) {
    if (callable == nullptr || done == told) return true;
    told = done;
    PyObject* r = PyObject_CallFunction(callable, "LL", done, total);
    Py_XDECREF(r);
    return r != nullptr;
  }

  // Installs the observer (with the library's turn taken); `polls` false
  // installs none, for measuring what the polling costs.
  void install(bool polls) {
    if (!polls) return;
    mt_progress_observer mine;
    mine.report = &python_observer::report;
    mine.context = this;
    previous = mt_set_progress_observer(mine);
    installed = true;
  }
  void uninstall() {
    if (installed) mt_set_progress_observer(previous);
    installed = false;
  }
  bool installed = false;

  // After the pass, with the GIL: raises what stopped it, or tells the
  // callable the call is complete.
  void finish(int status) {
    if (error[0] != nullptr) {
      PyErr_Restore(error[0], error[1], error[2]);
      error[0] = error[1] = error[2] = nullptr;
      throw py::error_already_set();
    }
    if (status == ruvidez::kelcu_success && !tell(total)) throw py::error_already_set();
  }
};

py::object callable_of(const py::object& progress) {
  if (progress.is_none()) return progress;
  if (!PyCallable_Check(progress.ptr())) throw py::type_error("progress must be None or a callable (done, total)");
  return progress;
}

// Throws in every case; pybind11 turns the exception into RuntimeError. An empty reason leaves out
// the colon, so field reports "evaluating the level-set function failed" and nothing more.
void fail_pass(const char* pass, const std::string& why) {
  throw std::runtime_error(std::string(pass) + " failed" + (why.empty() ? "" : ": " + why));
}

// An int: a Python int or anything with __index__ (numpy integers), not a bool.
bool is_integer(const py::handle& h) {
  return PyIndex_Check(h.ptr()) && !PyBool_Check(h.ptr()) && !py::isinstance<py::float_>(h);
}

// A real number: an int as above, a Python float, or a numpy floating scalar.
bool is_number(const py::handle& h) {
  if (is_integer(h) || PyFloat_Check(h.ptr())) return true;
  const py::object numpy_floating = py::module_::import("numpy").attr("floating");
  return PyObject_IsInstance(h.ptr(), numpy_floating.ptr()) == 1;
}

// The value of an int (is_integer) from low to high, or ValueError with that range.
long long int_in(const py::handle& h, const char* what, long long low, long long high) {
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || v < low || v > high) {
    throw py::value_error(std::string(what) + " must lie from " + std::to_string(low) + " to " + std::to_string(high) +
                          ", not " + std::string(py::str(index)));
  }
  return v;
}

float finite_float(const py::handle& h, const char* name) {
  if (!is_number(h)) throw py::type_error(std::string(name) + " must be a number");
  const double v = PyFloat_AsDouble(h.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  const float f = static_cast<float>(v);
  if (!std::isfinite(v) || !std::isfinite(f)) throw py::value_error(std::string(name) + " must be finite as a float");
  return f;
}

ruvidez::cuvec3f point_of(const py::handle& h, const char* name) {
  // A str is a sequence as well, so "abc" would pass the length test if it were not excluded by
  // name. The order of the tests matters, since py::len raises its own error on an object without
  // a length.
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
  return static_cast<int>(int_in(h, "every cell count", 1, 0x7fffffff));
}

main_functionpars function_of(const py::object& niter, const py::object& level, const py::object& bailout) {
  if (!is_integer(niter)) throw py::type_error("niter must be an int");
  main_functionpars fp;
  fp.niter = static_cast<int>(int_in(niter, "niter", 0, 0x7fffffff));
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
  // Compares the corners after rounding to float, as the passes will see them: 1.0 and 1.00000001
  // differ as doubles but are the same float, so such a box is refused.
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

// The capsule calls release on data once the last array that refers to it is gone, so release has
// to match the way the buffer was allocated: delete[] for the triangle buffer, free for the
// indexed mesh.
template <class T>
py::capsule owner_of(T* data, void (*release)(void*)) {
  return py::capsule(static_cast<void*>(data), release);
}

long long cells_of(const marchingtet_pars& pars) {
  return static_cast<long long>(pars.nx) * static_cast<long long>(pars.ny) * static_cast<long long>(pars.nz);
}

float area(const py::object& n, const py::object& niter, const py::object& level, const py::object& bailout,
           const py::object& lower, const py::object& upper, bool fast_power, const py::object& progress, bool polls) {
  const marchingtet_pars pars = grid_of(n, niter, level, bailout, lower, upper);
  const py::object tell = callable_of(progress);
  python_observer observer;
  observer.callable = tell.is_none() ? nullptr : tell.ptr();
  observer.total = cells_of(pars);
  float result = 0.0f;
  int status;
  std::string messages;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    observer.install(polls);
    caught_output caught;
    status = fast_power ? marchingtets_area_gpu_checked_fastpower(pars, &result)
                        : marchingtets_area_gpu_checked(pars, &result);
    messages = caught.finish();
    observer.uninstall();
  }
  observer.finish(status);
  if (status != ruvidez::kelcu_success) fail_pass("the area pass", messages);
  return result;
}

// The double pass's area: the grid's exact sum of double triangle areas
// (the double chunk pass, one count), rounded once.
double area_double(const py::object& n, const py::object& niter, const py::object& level, const py::object& bailout,
                   const py::object& lower, const py::object& upper, bool fast_power, const py::object& progress,
                   bool polls) {
  const marchingtet_pars pars = grid_of(n, niter, level, bailout, lower, upper);
  const py::object tell = callable_of(progress);
  python_observer observer;
  observer.callable = tell.is_none() ? nullptr : tell.ptr();
  observer.total = cells_of(pars);
  const mt_kernel_set& kernels = fast_power ? mt_fastpower_kernels() : mt_standard_kernels();
  mt_chunk_result_double result;
  int status;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    observer.install(polls);
    status = mt_grid_pass_niters(pars, kernels, &pars.fpars.niter, 1, 0, &result);
    observer.uninstall();
  }
  observer.finish(status);
  if (status != ruvidez::kelcu_success) fail_pass("the double area pass", result.error);
  return ruvidez::exact_double_sum_to_double(result.area);
}

py::object soup_mesh(const marchingtet_pars& pars, bool fast_power, python_observer& observer, bool polls) {
  bagoftriangles bag;
  int status;
  std::string messages;
  observer.total = 2 * cells_of(pars);  // the count's sweep and the fill's
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    observer.install(polls);
    caught_output caught;
    status = fast_power ? marchingtets_gpu_checked_fastpower(pars, &bag) : marchingtets_gpu_checked(pars, &bag);
    messages = caught.finish();
    observer.uninstall();
  }
  observer.finish(status);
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

// The indexed mesh, or simplified slab by slab towards ratio times its faces (ratio 0: the full mesh).
int indexed_mesh(const marchingtet_pars& pars, mt_power_map map, double ratio, mt_indexed_mesh* m) {
#if defined(RUVIDEZ_WITH_SIMPLIFY)
  if (ratio > 0.0) return mt_simplified_mesh_pass(pars, map, ratio, mt_simplify_limits{}, m, nullptr);
#endif
  return mt_indexed_mesh_pass(pars, map, m);
}

py::object mesh(const py::object& n, const py::object& niter, const py::object& level, const py::object& bailout,
                const py::object& lower, const py::object& upper, bool fast_power, bool soup, double simplify,
                const py::object& progress, bool polls) {
#if !defined(RUVIDEZ_WITH_SIMPLIFY)
  if (simplify > 0.0) throw py::value_error("simplify needs the mesh simplifier, and this build has none (OpenMesh)");
#endif
  const marchingtet_pars pars = grid_of(n, niter, level, bailout, lower, upper);
  const py::object tell = callable_of(progress);
  python_observer observer;
  observer.callable = tell.is_none() ? nullptr : tell.ptr();
  if (soup) return soup_mesh(pars, fast_power, observer, polls);
  observer.total = cells_of(pars);
  mt_indexed_mesh m;
  int status;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    observer.install(polls);
    status = indexed_mesh(pars, map_of(fast_power), simplify, &m);
    observer.uninstall();
  }
  observer.finish(status);
  if (status != ruvidez::kelcu_success)
    fail_pass(simplify > 0.0 ? "the simplified mesh" : "the indexed mesh pass", m.message);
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
  if (!py::isinstance<py::array>(points)) throw py::type_error("points must be a numpy array of floats");
  const py::array given = py::reinterpret_borrow<py::array>(points);
  // Any floating dtype is rounded to float32, the points the library takes.
  if (given.dtype().kind() != 'f') {
    throw py::type_error("points must have a floating dtype (float32, or float64 to be rounded to it), not " +
                         std::string(py::str(given.dtype())));
  }
  if (given.ndim() != 2 || given.shape(1) != 3) {
    throw py::value_error("points must have shape (M, 3), not " + std::string(py::str(points.attr("shape"))));
  }
  const main_functionpars fp = function_of(niter, level, bailout);
  // A C-ordered float32 view, copied only when the given array is not one.
  const auto xyz = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(given);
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

// The double field: float64 points in, float64 values out. level and bailout
// are checked as the float field checks them and then taken as doubles.
py::array_t<double> field_double(const py::object& points, const py::object& niter, const py::object& level,
                                 const py::object& bailout, bool fast_power, bool accelerated) {
  if (!py::isinstance<py::array>(points)) throw py::type_error("points must be a numpy array of floats");
  const py::array given = py::reinterpret_borrow<py::array>(points);
  if (given.dtype().kind() != 'f') {
    throw py::type_error("points must have a floating dtype (float64, or float32 to be widened to it), not " +
                         std::string(py::str(given.dtype())));
  }
  if (given.ndim() != 2 || given.shape(1) != 3) {
    throw py::value_error("points must have shape (M, 3), not " + std::string(py::str(points.attr("shape"))));
  }
  const main_functionpars checked = function_of(niter, level, bailout);
  ruvidez::fractallevelset::mt_double_functionpars fp;
  fp.niter = checked.niter;
  fp.level = PyFloat_AsDouble(level.ptr());
  fp.bailout = PyFloat_AsDouble(bailout.ptr());
  const auto xyz = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
  if (!xyz) throw py::error_already_set();
  const py::ssize_t count = xyz.shape(0);
  py::array_t<double> out(count);
  int status;
  {
    const double* in = xyz.data();
    double* values = out.mutable_data();
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    const bool previous = set_accelerated_kernels(accelerated);
    status = ruvidez::fractallevelset::mt_evaluate_points_double(fp, map_of(fast_power), in, values, count);
    set_accelerated_kernels(previous);
  }
  if (status != ruvidez::kelcu_success) fail_pass("evaluating the double level-set function", "");
  return out;
}

// An int, or a sequence of ints, each from low to high and no two equal.
std::vector<int> distinct_ints(const py::object& h, const char* name, long long low, long long high) {
  std::vector<int> values;
  const auto take = [&](const py::handle& v) {
    if (!is_integer(v)) throw py::type_error(std::string(name) + " must be an int or a sequence of ints");
    const long long x = int_in(v, (std::string(name) + " values").c_str(), low, high);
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
double rounded(const ruvidez::exact_float_sum& s) { return ruvidez::exact_sum_to_double(s); }
double rounded(const ruvidez::exact_double_sum& s) { return ruvidez::exact_double_sum_to_double(s); }

// A grid's survey results, whichever precision computed them.
struct survey_result {
  double area = 0.0;
  long long triangles = 0;
  long long cut_cells = 0;
};

// Every grid at every count (increasing) with results of type Result (float
// or double sums), into results[g * counts + t]; the failure's line, or empty.
template <class Result>
int survey_grids(const std::vector<int>& grids, const std::vector<int>& increasing,
                 const std::function<marchingtet_pars(int)>& cube_of, const mt_kernel_set& kernels, long long planes,
                 std::vector<survey_result>* results, std::string* failure) {
  std::vector<Result> out(increasing.size());
  for (size_t g = 0; g < grids.size(); ++g) {
    const int status = mt_grid_pass_niters(cube_of(grids[g]), kernels, increasing.data(),
                                           static_cast<int>(increasing.size()), planes, out.data());
    if (status != ruvidez::kelcu_success) {
      *failure = "N " + std::to_string(grids[g]) + ", " + out[0].error;
      return status;
    }
    for (size_t t = 0; t < increasing.size(); ++t) {
      survey_result& r = (*results)[g * increasing.size() + t];
      r.area = rounded(out[t].area);
      r.triangles = out[t].triangles;
      r.cut_cells = out[t].cut_cells;
    }
  }
  return ruvidez::kelcu_success;
}

py::list survey(const py::object& niter, const py::object& n, const py::object& level, const py::object& bailout,
                const py::object& lower, const py::object& upper, bool fast_power, const py::object& chunk_planes,
                bool in_double, const py::object& progress, bool polls) {
  const std::vector<int> counts = distinct_ints(niter, "niter", 0, 0x7fffffff);
  std::vector<int> grids = distinct_ints(n, "n", 1, 46340);  // nx*ny within a 32-bit int
  std::sort(grids.begin(), grids.end());
  if (!is_integer(chunk_planes)) throw py::type_error("chunk_planes must be an int");
  const long long planes = int_in(chunk_planes, "chunk_planes (0: the default size)", 0, 0x7fffffff);
  marchingtet_pars pars;
  pars.fpars = function_of(py::int_(0), level, bailout);
  set_box(lower, upper, &pars);
  // The grid of g x g x g cells over the box.
  const std::function<marchingtet_pars(int)> cube_of = [&pars](int g) {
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
  std::vector<survey_result> results(grids.size() * increasing.size());
  const py::object tell = callable_of(progress);
  python_observer observer;
  observer.callable = tell.is_none() ? nullptr : tell.ptr();
  // Each grid is swept once for every group of counts that one chunk pass reads.
  for (const int g : grids) {
    const long long at_once = std::min(mt_grid_counts_a_pass, mt_chunk_counts_at_once(g, g));
    const long long groups = (static_cast<long long>(increasing.size()) + at_once - 1) / at_once;
    observer.total += groups * g * g * static_cast<long long>(g);
  }
  std::string failure;
  int status = ruvidez::kelcu_success;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> turn(library_turn());
    observer.install(polls);
    status = in_double
                 ? survey_grids<mt_chunk_result_double>(grids, increasing, cube_of, kernels, planes, &results, &failure)
                 : survey_grids<mt_chunk_result>(grids, increasing, cube_of, kernels, planes, &results, &failure);
    observer.uninstall();
  }
  observer.finish(status);
  if (status != ruvidez::kelcu_success) fail_pass("the survey", failure);
  py::list rows;
  for (const int k : counts) {
    const size_t t = static_cast<size_t>(std::find(increasing.begin(), increasing.end(), k) - increasing.begin());
    for (size_t g = 0; g < grids.size(); ++g) {
      const survey_result& r = results[g * increasing.size() + t];
      const double area = r.area;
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
  // Nothing is converted: an int64 array, numpy's usual integer type on 64-bit Linux, is refused
  // as faces and must be cast to int32 by the caller.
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

// Does not take library_turn, so a write can overlap a pass or another write. v and f hold
// references to the arrays, which keeps their memory alive while the GIL is released.
void write_ply(const std::string& path, const py::object& vertices, const py::object& faces) {
  const auto v = rows_of_three<float>(vertices, "vertices", "float32");
  const auto f = rows_of_three<int>(faces, "faces", "int32");
  const int* fi = f.data();
  const py::ssize_t nv = v.shape(0);
  // Looks at each of the three numbers of every face before the file is touched. Without vertices
  // nv is 0, so any face at all is refused.
  for (py::ssize_t i = 0; i < 3 * f.shape(0); ++i) {
    if (fi[i] < 0 || fi[i] >= nv) throw py::value_error("faces must hold vertex numbers from 0 to len(vertices) - 1");
  }
  // A view of the arrays as a mesh; the record must not free them.
  mt_indexed_mesh mesh;
  // The casts are needed because the fields of the mesh are pointers to non-const data, the same
  // type that owns its buffers elsewhere.
  mesh.vertices = const_cast<float*>(v.data());
  mesh.faces = const_cast<int*>(fi);
  mesh.nvertices = nv;
  mesh.nfaces = f.shape(0);
  int status;
  {
    py::gil_scoped_release unlocked;
    // Cleared first so that a nonzero value afterwards comes from this write; an old one would put
    // a false reason into the OSError.
    errno = 0;
    status = save_ply(mesh, path.c_str());
  }
  const int err = errno;
  // Has to happen before the throw below as well, since unwinding destroys mesh while the memory
  // still belongs to numpy.
  mesh.vertices = nullptr;
  mesh.faces = nullptr;
  if (status != ruvidez::kelcu_success) {
    // PyErr_SetFromErrnoWithFilename reads the global errno, so the value kept in err is put back
    // first. With errno 0 there is no system reason to give, and the message names only the path.
    errno = err;
    if (err != 0) PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    else PyErr_Format(PyExc_OSError, "cannot write %s", path.c_str());
    throw py::error_already_set();
  }
}

}  // namespace

// Every argument is given: the package's Python layer (python/ruvidez/__init__.py)
// holds the defaults, the documentation and the signatures users see.
PYBIND11_MODULE(_core, m) {
  m.doc() = "The computing core of ruvidez; use the package ruvidez, which documents it.";
  m.def("area", &area, py::arg("n"), py::arg("niter"), py::arg("level"), py::arg("bailout"), py::arg("lower"),
        py::arg("upper"), py::arg("fast_power"), py::arg("progress"), py::arg("polls"));
  m.def("mesh", &mesh, py::arg("n"), py::arg("niter"), py::arg("level"), py::arg("bailout"), py::arg("lower"),
        py::arg("upper"), py::arg("fast_power"), py::arg("soup"), py::arg("simplify"), py::arg("progress"),
        py::arg("polls"));
  m.def("field", &field, py::arg("points"), py::arg("niter"), py::arg("level"), py::arg("bailout"),
        py::arg("fast_power"), py::arg("accelerated"));
  m.def("field_double", &field_double, py::arg("points"), py::arg("niter"), py::arg("level"), py::arg("bailout"),
        py::arg("fast_power"), py::arg("accelerated"));
  m.def("area_double", &area_double, py::arg("n"), py::arg("niter"), py::arg("level"), py::arg("bailout"),
        py::arg("lower"), py::arg("upper"), py::arg("fast_power"), py::arg("progress"), py::arg("polls"));
  m.def("survey", &survey, py::arg("niter"), py::arg("n"), py::arg("level"), py::arg("bailout"), py::arg("lower"),
        py::arg("upper"), py::arg("fast_power"), py::arg("chunk_planes"), py::arg("in_double"), py::arg("progress"),
        py::arg("polls"));
#if defined(RUVIDEZ_BACKEND_CUDA)
  m.attr("backend") = "cuda";
#else
  m.attr("backend") = "host";
#endif
  m.attr("__version__") = RUVIDEZ_VERSION;
  m.def("device_present", &ruvidez::gpu_device_present);
  m.def("write_ply", &write_ply, py::arg("path"), py::arg("vertices"), py::arg("faces"));
}
