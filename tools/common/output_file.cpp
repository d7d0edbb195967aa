// How a tool opens, writes and finishes its output file (output_file.hpp).
#include "tools/common/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/kelcu_defs.hpp"
#include "util/kelcu_printable.hpp"

namespace tool_output {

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

// A path as one-line messages show it: whole, but with control characters escaped.
std::string shown(const std::string& path) { return ruvidez::util::printable(path, path.size()); }

std::string reason(const std::string& path, int err) {
  return "cannot write '" + shown(path) + "': " + std::strerror(err);
}

constexpr size_t stream_buffer_bytes = 1 << 20;
constexpr const char* partial_suffix = ".partial-XXXXXX";

// True when path, followed through its links, is the file open as standard output.
bool names_standard_output(const std::string& path) {
  struct stat target;
  struct stat fd1;
  if (fstat(STDOUT_FILENO, &fd1) != 0 || stat(path.c_str(), &target) != 0) return false;
  return target.st_dev == fd1.st_dev && target.st_ino == fd1.st_ino;
}

// Opens a FIFO write-only. Without O_NONBLOCK the open would wait for a
// reader for ever; with it, it fails with ENXIO until one comes, so the
// wait is bounded. The descriptor is blocking again once open.
int open_fifo(const std::string& path) {
  const struct timespec pause = {0, 20 * 1000 * 1000};
  for (int tries = fifo_reader_wait_seconds * 50;; --tries) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || tries <= 0) return -1;
    nanosleep(&pause, nullptr);
  }
}

bool open_direct(const std::string& target, output_file* out, std::string* error) {
  struct stat dest;
  const bool exists = stat(target.c_str(), &dest) == 0;
  if (exists && S_ISDIR(dest.st_mode)) {
    *error = reason(target, EISDIR);
    return false;
  }
  int fd = -1;
  if (exists && S_ISFIFO(dest.st_mode)) {
    fd = open_fifo(target);
    if (fd < 0 && errno == ENXIO) {
      *error = "cannot write '" + shown(target) + "': no process opened the FIFO for reading within " +
               std::to_string(fifo_reader_wait_seconds) + " s";
      return false;
    }
  } else {
    // A link to a regular file truncates it, as "> link" would; a dangling link creates its target.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (exists && S_ISREG(dest.st_mode) ? O_TRUNC : 0) |
                      (exists ? 0 : O_CREAT | O_TRUNC);
    fd = open(target.c_str(), flags, 0666);
  }
  if (fd < 0) {
    *error = reason(target, errno);
    return false;
  }
  out->fd = fd;
  out->kind = output_kind::direct;
  return true;
}

// The temporary file beside target: "<name>.partial-XXXXXX", the name cut so
// that the whole stays within the directory's limit on a name's length.
std::string temporary_pattern(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  long name_max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const size_t suffix = std::strlen(partial_suffix);
  const size_t room = static_cast<size_t>(name_max) > suffix ? static_cast<size_t>(name_max) - suffix : 0;
  if (name.size() > room) name.resize(room);
  return dir + name + partial_suffix;
}

bool open_replaced(const std::string& target, output_file* out, std::string* error) {
  std::string pattern = temporary_pattern(target);
  if (pattern.size() >= sizeof pending_path) {
    *error = reason(target, ENAMETOOLONG);
    return false;
  }
  // Beside the target, so that the rename stays within one file system.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = reason(target, errno);
    return false;
  }
  // mkstemp makes the file private (0600); the finished file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // Moved, not copied: from here on nothing may fail before the file is known to be ours to remove.
  out->fd = fd;
  out->temporary = std::move(pattern);
  out->kind = output_kind::replaced;
  watch(out->temporary);
  return true;
}

// What lstat says of the path as given: may it be replaced by a rename?
bool replaceable(const std::string& target, int* err) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    *err = errno;
    return errno == ENOENT;
  }
  *err = 0;
  return S_ISREG(st.st_mode);
}

void remove_temporary(output_file* out) {
  if (out->kind != output_kind::replaced || out->temporary.empty()) return;
  unlink(out->temporary.c_str());
  unwatch();
  out->temporary.clear();
}

}  // namespace

bool open_output(const std::string& target, output_file* out, std::string* error) {
  out->target = target;
  out->temporary.clear();
  out->fd = -1;
  if (target == "-" || names_standard_output(target)) {
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      *error = reason(target, errno);
      return false;
    }
    out->fd = fd;
    out->kind = output_kind::standard_output;
    return true;
  }
  int err = 0;
  if (replaceable(target, &err)) return open_replaced(target, out, error);
  if (err != 0) {
    *error = reason(target, err);
    return false;
  }
  return open_direct(target, out, error);
}

bool write_output(output_file* out, const std::function<int(FILE*)>& writer, std::string* error) {
  FILE* fp = fdopen(out->fd, "wb");
  if (fp == nullptr) {
    *error = reason(out->target, errno);
    discard_output(out);
    return false;
  }
  out->fd = -1;  // fp owns it now
  std::setvbuf(fp, nullptr, _IOFBF, stream_buffer_bytes);
  errno = 0;
  const bool wrote = writer(fp) == ruvidez::kelcu_success;
  int err = errno;
  const bool closed = std::fclose(fp) == 0;
  if (wrote && !closed) err = errno;
  if (!wrote || !closed) {
    *error = "writing '" + shown(out->target) + "' failed" + (err != 0 ? std::string(": ") + std::strerror(err) : "");
    remove_temporary(out);
    return false;
  }
  if (out->kind != output_kind::replaced) return true;
  // Checked again just before the rename: only a regular file (or nothing) is ever replaced.
  if (!replaceable(out->target, &err)) {
    *error = "cannot rename the finished file to '" + shown(out->target) + "': it is no longer a regular file";
    remove_temporary(out);
    return false;
  }
  if (std::rename(out->temporary.c_str(), out->target.c_str()) != 0) {
    *error = "cannot rename the finished file to '" + shown(out->target) + "': " + std::strerror(errno);
    remove_temporary(out);
    return false;
  }
  unwatch();
  out->temporary.clear();
  return true;
}

output_file::~output_file() { discard_output(this); }

void discard_output(output_file* out) {
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  remove_temporary(out);
}

}  // namespace tool_output
