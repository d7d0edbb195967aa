#include "support/test_support.hpp"

#include "util/gpu_runtime.hpp"
#include "util/host_alloc.hpp"
#include "util/messages.hpp"

#if !defined(RUVIDEZ_BACKEND_CUDA)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace ruvidez_test {

namespace {

// Points fd (the descriptor under stream) at a fresh temporary file while body
// runs; returns what body wrote there.
std::string capture_descriptor(int fd, FILE* stream, const std::function<void()>& body) {
  // Text buffered before the switch must go to the old target, or it would turn up in the capture.
  std::fflush(stream);
  std::cout.flush();
  char name[] = "/tmp/ruvidez_capture_XXXXXX";
  const int file = mkstemp(name);
  if (file < 0) {
    ADD_FAILURE() << "cannot create a capture file";
    body();
    return "";
  }
  // The duplicate keeps the old target open while dup2 reuses fd. The second flush comes before
  // the restore so that the body's buffered text still reaches the file.
  const int saved = dup(fd);
  dup2(file, fd);
  body();
  std::fflush(stream);
  std::cout.flush();
  dup2(saved, fd);
  close(saved);
  close(file);
  std::string text = read_file(name);
  std::remove(name);
  return text;
}

}  // namespace

// Sees the lines sent through the message sink; what body writes straight to the stdout descriptor
// is not captured.
std::string capture_stdout(const std::function<void()>& body) {
  // Into a temporary file, whose stream writes without operator new, so that
  // a test that makes every allocation fail still sees the lines.
  std::cout.flush();
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "cannot create a capture file";
    body();
    return "";
  }
  static char buffer[BUFSIZ];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  ruvidez::util::message_sink mine;
  mine.write = [](void* self, const char* line, size_t length) {
    std::fwrite(line, 1, length, static_cast<FILE*>(self));
  };
  mine.context = file;
  const ruvidez::util::message_sink previous = ruvidez::util::set_message_sink(mine);
  body();
  ruvidez::util::set_message_sink(previous);
  std::string text;
  // Rewinding also writes out buffered lines, as a stream needs between writing and reading.
  std::rewind(file);
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  return text;
}

std::string capture_stderr(const std::function<void()>& body) {
  return capture_descriptor(STDERR_FILENO, stderr, body);
}

scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ruvidez_test_XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real directory name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a scratch directory";
  path = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A status of -1 means there was no normal exit: the pipe failed to open or close, or a signal
// ended the shell. Output is read to its end before pclose, so the child cannot block on a full
// pipe.
command_result run_command(const std::string& command) {
  command_result result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), got);
  const int status = pclose(pipe);
  result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

program_run run_capturing(const std::string& command) {
  scratch_dir errdir;
  const std::string errfile = errdir.file("stderr");
  // The newline ends the last command, so the closing brace is recognised even after a trailing
  // shell comment.
  const command_result r = run_command("{ " + command + "\n} 2>'" + errfile + "'");
  return {r.status, r.output, read_file(errfile)};
}

bool private_mounts_available() {
  static const bool available =
      run_command("unshare -m sh -c 'mount -t tmpfs ruvidez_probe /mnt && umount /mnt' >/dev/null 2>&1").status == 0;
  return available;
}

program_run run_with_private_dev(const std::string& script) {
  scratch_dir dir;
  const std::string file = dir.file("in_private_dev.sh");
  {
    // The inner scope closes the stream, so the whole script is on disk before the shell reads it.
    // Setup runs under set -e and stops at a failed step; set +e then lets the caller's script
    // continue past failing commands.
    std::ofstream out(file);
    out << "set -e\n"
           "mount --make-rprivate / 2>/dev/null || true\n"
           "mount -t tmpfs ruvidez_private_dev /dev\n"
           // The last mount on /dev must be this one (a container's own /dev may be a tmpfs too).
           "grep ' /dev ' /proc/self/mountinfo | tail -n 1 | grep -q ' ruvidez_private_dev ' ||\n"
           "  { echo 'the private /dev is not in place' >&2; exit 99; }\n"
           "mknod -m 666 /dev/null c 1 3\n"
           "mknod -m 666 /dev/zero c 1 5\n"
           "mknod -m 666 /dev/full c 1 7\n"
           "ln -s /proc/self/fd /dev/fd\n"
           "ln -s /proc/self/fd/0 /dev/stdin\n"
           "ln -s /proc/self/fd/1 /dev/stdout\n"
           "ln -s /proc/self/fd/2 /dev/stderr\n"
           "set +e\n"
        << script << "\n";
  }
  return run_capturing("unshare -m sh '" + file + "'");
}

const char* const private_dev_untouched =
    "/dev/null character special file\n"
    "/dev/full character special file\n"
    "/dev/stdout symbolic link\n";

// The status is saved before stat overwrites it: a command that returns 3 still gives 3, with the
// survey lines after its output. A command that exits the shell itself skips the survey.
program_run run_surveying_private_dev(const std::string& command) {
  return run_with_private_dev(command +
                              "\nstatus=$?\n"
                              "stat -c '%n %F' /dev/null /dev/full /dev/stdout\n"
                              "exit $status");
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string program(const std::string& name) { return std::string(RUVIDEZ_BIN_DIR) + "/" + name; }

std::vector<unsigned char> serialised(const ruvidez::exact_float_sum& s) {
  std::vector<unsigned char> b(ruvidez::exact_sum_bytes);
  ruvidez::exact_sum_serialise(s, b.data());
  return b;
}

std::string program_command(const std::string& name) {
  const std::string emulator = RUVIDEZ_PROGRAM_EMULATOR;
  return emulator.empty() ? program(name) : emulator + " " + program(name);
}

#if defined(RUVIDEZ_BACKEND_CUDA)
bool fault_injection_available() { return false; }
void fail_device_allocation(int) {}
void fail_device_copy(int) {}
void clear_fault_injection() { ruvidez::util::fail_host_allocation(0); }
size_t live_device_blocks() { return 0; }
void set_device_allocation_gate(bool (*)()) {}
#else
bool fault_injection_available() { return true; }
void fail_device_allocation(int k) { cuda_standin::fail_device_allocation(k); }
void fail_device_copy(int k) { cuda_standin::fail_device_copy(k); }
void clear_fault_injection() {
  cuda_standin::clear_fault_injection();
  ruvidez::util::fail_host_allocation(0);
}
size_t live_device_blocks() { return cuda_standin::live_device_blocks(); }
void set_device_allocation_gate(bool (*gate)()) { cuda_standin::set_device_allocation_gate(gate); }
#endif

}  // namespace ruvidez_test
