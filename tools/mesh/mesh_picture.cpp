// The picture of ruvidez_mesh --png (mesh_picture.hpp).
#include "tools/mesh/mesh_picture.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/kelcu_defs.hpp"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// renderer inherits the tool's environment.
extern char** environ;

namespace mesh_tool {

namespace {

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string renderer() {
  const char* given = std::getenv("RUVIDEZ_RENDER");
  // Returned without a check that it can be run; a wrong path shows up later, when run returns -1
  // or the renderer's status is not 0.
  if (given != nullptr && *given != '\0') return given;
  char self[PATH_MAX];
  // readlink adds no terminating zero, so one byte of the buffer is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string beside(self);
    // Keeps everything up to and including the last slash: /usr/bin/ruvidez_mesh becomes
    // /usr/bin/ruvidez_render.
    beside = beside.substr(0, beside.rfind('/') + 1) + "ruvidez_render";
    if (executable(beside)) return beside;
  }
  return RUVIDEZ_RENDER_SCRIPT;
}

// Runs program with args; its exit status, or -1 when it could not run.
int run(const std::string& program, const std::vector<std::string>& args) {
  // The pointers borrow from program and args, which outlive the call. The list must end with a
  // null pointer, and no shell is involved, so spaces in a path need no quoting.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool draw_picture(const std::function<int(const char* path)>& write_mesh, const char* suffix, const std::string& png,
                  std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ruvidez_mesh-picture-XXXXXX";
  // mkdtemp replaces the six X in dir itself, so the mesh path can be built only after it.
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
  // Reached whether or not the drawing worked. The mesh goes first, because rmdir removes only an
  // empty directory.
  unlink(mesh.c_str());
  rmdir(dir.c_str());
  return drawn;
}

}  // namespace mesh_tool
