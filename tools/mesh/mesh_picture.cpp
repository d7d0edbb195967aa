// The picture of ruvidez_mesh --png (mesh_picture.hpp).
#include "tools/mesh/mesh_picture.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/defs.hpp"
#include "util/printable.hpp"

// Checks a picture path before meshing, and later draws the finished mesh by running an external
// renderer on it. The path check touches only the file system's metadata, so it can refuse a bad
// path before the costly pass. Drawing writes the mesh into a fresh private directory, picks a
// renderer, waits for its exit status and then removes the directory's contents. Failures come
// back as false with a reason in *error.
extern char** environ;

namespace mesh_tool {

namespace {

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string renderer() {
  const char* given = std::getenv("RUVIDEZ_RENDER");
  if (given != nullptr && *given != '\0') return given;
  char self[PATH_MAX];
  // readlink adds no terminating NUL, so one byte is kept back for the one stored below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string beside(self);
    // Keeps the slash: "/opt/bin/ruvidez_mesh" has its last '/' at 8, so the first 9 characters,
    // "/opt/bin/", remain.
    beside = beside.substr(0, beside.rfind('/') + 1) + "ruvidez_render";
    if (executable(beside)) return beside;
  }
  return RUVIDEZ_RENDER_SCRIPT;
}

// Runs program with args; its exit status, or -1 when it could not run.
int run(const std::string& program, const std::vector<std::string>& args) {
  // The pointers borrow from program and args, which must outlive the spawn; posix_spawn needs the
  // closing null and does not search PATH.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal handled during the wait ends it with EINTR; waiting again keeps the child from being
  // left unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status, so it gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string cannot_write(const std::string& png, const std::string& why) {
  return "--png: cannot write '" + ruvidez::util::printable(png, png.size()) + "': " + why;
}

}  // namespace

bool check_picture_path(const std::string& png, std::string* error) {
  // back() needs a non-empty path; run_options calls this only when one was given.
  if (png.back() == '/') {
    *error = cannot_write(png, "it ends in '/', which names a directory, not a file");
    return false;
  }
  const size_t slash = png.rfind('/');
  // "a.png" gives ".", "/a.png" gives "/", and "out/a.png" gives "out".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : png.substr(0, slash);
  long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 for a missing directory or when there is no fixed limit.
  if (name_max <= 0) name_max = NAME_MAX;
  // Measures each component: "out/a.png" gives lengths 3 and 5. After the last one, begin passes
  // size() and the loop ends.
  for (size_t begin = 0; begin < png.size();) {
    const size_t end = std::min(png.find('/', begin), png.size());
    if (end - begin > static_cast<size_t>(name_max)) {
      *error = cannot_write(png, std::strerror(ENAMETOOLONG));
      return false;
    }
    begin = end + 1;
  }
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing and is accepted below.
  const bool exists = lstat(png.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    *error = cannot_write(png, std::strerror(errno));
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a FIFO or a link is written in place; only a directory is refused here.
    struct stat target;
    if (stat(png.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      *error = cannot_write(png, std::strerror(EISDIR));
      return false;
    }
    return true;
  }
  // Written beside itself and renamed: its directory must take a new file.
  struct stat d;
  if (stat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode)) {
    *error = cannot_write(png, "its directory " + ruvidez::util::printable(dir, dir.size()) + " does not exist");
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *error = cannot_write(png, "its directory is not writable: " + std::string(std::strerror(errno)));
    return false;
  }
  return true;
}

bool draw_picture(const std::function<int(const char* path)>& write_mesh, const char* suffix, const std::string& png,
                  std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X's in place, so the string holds the real name afterwards.
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ruvidez_mesh-picture-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    *error = "cannot make a temporary directory for the picture's mesh: " + std::string(std::strerror(errno));
    return false;
  }
  const std::string mesh = dir + "/mesh" + suffix;
  bool drawn = false;
  if (write_mesh(mesh.c_str()) != ruvidez::kelcu_success) {
    *error = "cannot write the picture's mesh to " + dir + " (a full disk?)";
  } else {
    const std::string program = renderer();
    const int status = run(program, {mesh, "-o", png});
    if (status == 0) {
      drawn = true;
    } else if (status < 0) {
      *error = "cannot run the renderer " + program;
    } else {
      *error = "the renderer " + program + " failed (exit status " + std::to_string(status) + ", see above)";
    }
  }
  // Reached on success and failure alike; the file goes first because rmdir removes only an empty
  // directory.
  unlink(mesh.c_str());
  rmdir(dir.c_str());
  return drawn;
}

}  // namespace mesh_tool
