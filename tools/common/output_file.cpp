// How a tool opens, writes and finishes its output file (output_file.hpp).
#include "tools/common/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "util/defs.hpp"
#include "util/printable.hpp"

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
bool names_standard_output_file(const std::string& path) {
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

constexpr size_t random_part = 6;  // the XXXXXX that mkstemp fills with letters and digits

// True when name is stem followed by ".partial-" and six letters or digits:
// a temporary file of this rule for the output whose name stem is.
bool is_partial_of(const std::string& name, const std::string& stem) {
  const std::string start = stem + ".partial-";
  if (name.size() != start.size() + random_part || name.compare(0, start.size(), start) != 0) return false;
  for (size_t i = start.size(); i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Removes the temporary files of the same output that earlier runs left
// (a run killed with SIGKILL cannot remove its own). A run that is writing
// holds an exclusive lock on its temporary file for as long as it exists,
// so only a file that can be locked here is stale: it is removed while the
// lock is held, after checking that the name still leads to the file locked.
// Only regular files of this user whose whole name follows the pattern.
void remove_stale_partials(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string stem = pattern.substr(dir.size(), pattern.size() - dir.size() - std::strlen(partial_suffix));
  // Owned, so that memory running out in the loop (a name's string) closes it.
  const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (d == nullptr) return;
  while (const dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (!is_partial_of(name, stem)) continue;
    const std::string path = dir + name;
    struct stat named;
    if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != geteuid()) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      unlink(path.c_str());
    }
    close(fd);
  }
}

// The directory part of a path, as messages name it.
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A temporary file from pattern, created and locked (remove_stale_partials
// leaves it alone from then on): its descriptor, or -1 with errno set.
int create_locked(std::string* pattern) {
  const std::string fresh = *pattern;
  for (int tries = 0; tries < 8; ++tries) {
    *pattern = fresh;
    const int fd = mkostemp(pattern->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Between the creation and the lock another run's clean-up may have
    // taken the file for stale and removed it: then make another.
    struct stat mine;
    struct stat named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &mine) == 0 && lstat(pattern->c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

bool open_replaced(const std::string& target, output_file* out, std::string* error) {
  std::string pattern = temporary_pattern(target);
  if (pattern.size() >= sizeof pending_path) {
    *error = reason(target, ENAMETOOLONG);
    return false;
  }
  remove_stale_partials(pattern);
  // Beside the target, so that the rename stays within one file system.
  const int fd = create_locked(&pattern);
  if (fd < 0) {
    const int err = errno;
    struct stat dir;
    const std::string where = directory_of(target);
    if (err == ENOENT && stat(where.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode)) {
      // The directory is there but takes no new file (such as /proc): the
      // finished file could never be put in the target's place.
      *error = "cannot write '" + shown(target) + "': its directory '" + shown(where) +
               "' does not take new files (creating one gives: " + std::strerror(err) + ")";
    } else {
      *error = reason(target, err);
    }
    return false;
  }
  // mkstemp makes the file private (0600). The finished file keeps the mode
  // (and, where allowed, the owner) of the file it replaces; a new one gets
  // the usual permissions.
  struct stat replaced;
  if (lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
      // Not ours to give away: the file stays this user's.
    }
    fchmod(fd, replaced.st_mode & 0777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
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

namespace {

// What a path names, for telling whether two outputs are one file: the
// device and inode of what it leads to when that exists, its absolute path
// with its links resolved as far as they exist otherwise. "-" is standard output.
struct file_identity {
  bool exists = false;
  bool character_device = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

file_identity identity_of_stat(const struct stat& st) {
  file_identity id;
  id.exists = true;
  id.character_device = S_ISCHR(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

file_identity identity_of(const std::string& path) {
  struct stat st;
  if (path == "-") {
    if (fstat(STDOUT_FILENO, &st) == 0) return identity_of_stat(st);
    return file_identity();
  }
  if (stat(path.c_str(), &st) == 0) return identity_of_stat(st);
  // Nothing there yet: follow the links that lead nowhere to the name a
  // write would create (as open with O_CREAT does), then resolve the rest.
  std::filesystem::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)); ++hops) {
    const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  file_identity id;
  const std::filesystem::path absolute = std::filesystem::absolute(p, ec).lexically_normal();
  const std::filesystem::path full = std::filesystem::weakly_canonical(absolute, ec);
  id.path = ec ? absolute.string() : full.string();
  return id;
}

// A character device (a terminal, /dev/null) loses nothing by being written
// twice, so two outputs may share one; any other file would be destroyed.
bool one_file(const file_identity& a, const file_identity& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return !a.path.empty() && a.path == b.path;
  return !a.character_device && a.device == b.device && a.inode == b.inode;
}

}  // namespace

bool names_standard_output(const std::string& path) { return path == "-" || names_standard_output_file(path); }

bool outputs_apart(const std::vector<named_output>& outputs, const char* standard_output_holds, std::string* error) {
  std::vector<file_identity> ids;
  for (const named_output& o : outputs) ids.push_back(identity_of(o.path));
  const auto named = [](const named_output& o) { return o.option + " '" + shown(o.path) + "'"; };
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (standard_output_holds != nullptr && one_file(ids[i], identity_of("-"))) {
      *error = named(outputs[i]) + " names standard output, which holds " + standard_output_holds +
               "; give each output its own file";
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (one_file(ids[i], ids[j])) {
        *error = named(outputs[j]) + " and " + named(outputs[i]) + " name the same file; give each output its own";
        return false;
      }
    }
  }
  return true;
}

bool open_output(const std::string& target, output_file* out, std::string* error) {
  out->target = target;
  out->temporary.clear();
  out->fd = -1;
  if (names_standard_output(target)) {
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
