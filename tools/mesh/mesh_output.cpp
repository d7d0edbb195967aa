// Temporary-file-and-rename output of ruvidez_mesh.
#include "tools/mesh/mesh_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mesh_tool {

namespace {

// The temporary file's path for the signal handler, which may only use
// async-signal-safe calls: a fixed buffer, unlink and _exit.
char pending_path[4096];
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_and_exit(int sig) {
  if (pending != 0) unlink(pending_path);
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

void watch(const std::string& path) {
  std::snprintf(pending_path, sizeof pending_path, "%s", path.c_str());
  pending = 1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_pending_and_exit);
}

void unwatch() { pending = 0; }

std::string reason(const std::string& path, int err) { return "cannot write '" + path + "': " + std::strerror(err); }

}  // namespace

bool open_output(const std::string& target, output_file* out, std::string* error) {
  out->target = target;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = reason(target, EISDIR);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      if (access(target.c_str(), W_OK) != 0) {
        *error = reason(target, errno);
        return false;
      }
      out->writing = target;
      out->in_place = true;
      return true;
    }
  }
  if (target.size() + 16 >= sizeof pending_path) {
    *error = reason(target, ENAMETOOLONG);
    return false;
  }
  // Beside the target, so that the rename stays within one file system.
  std::string pattern = target + ".partial-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = reason(target, errno);
    return false;
  }
  // mkstemp makes the file private (0600); the finished mesh gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  out->writing = pattern;
  out->in_place = false;
  watch(pattern);
  return true;
}

bool commit_output(output_file* out, std::string* error) {
  if (out->in_place) return true;
  if (std::rename(out->writing.c_str(), out->target.c_str()) != 0) {
    *error = "cannot rename the finished file to '" + out->target + "': " + std::strerror(errno);
    discard_output(out);
    return false;
  }
  unwatch();
  return true;
}

void discard_output(output_file* out) {
  if (out->in_place) return;
  unlink(out->writing.c_str());
  unwatch();
}

}  // namespace mesh_tool
