// Moving the library's lines between standard output and standard error (see mesh_messages.hpp).
#include "tools/mesh/mesh_messages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mesh_tool {

namespace {

// Copies the whole of from (read from its start) to fd.
void copy_all(int from, int fd) {
  // Writing the caught lines left the shared file offset at their end, so reading has to be sent
  // back to the start.
  if (lseek(from, 0, SEEK_SET) != 0) return;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    // A pipe or terminal may take only part of a chunk; the loop goes on from the first byte not
    // yet written.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(fd, chunk + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      done += put;
    }
  }
}

}  // namespace

void capture_messages(message_capture* c) {
  c->saved = -1;
  c->file = memfd_create("ruvidez_mesh messages", MFD_CLOEXEC);
  if (c->file < 0) return;
  // Text still in the stdio buffer was printed before the capture and must reach the old standard
  // output, not the memory file.
  std::fflush(stdout);
  c->saved = dup(STDOUT_FILENO);
  if (c->saved < 0 || dup2(c->file, STDOUT_FILENO) < 0) {
    if (c->saved >= 0) close(c->saved);
    close(c->file);
    c->saved = -1;
    c->file = -1;
  }
}

void release_messages(message_capture* c, int fd) {
  if (c->file < 0) return;
  // Flushed while fd 1 is still the memory file, so that the pass's last lines are caught too.
  // Only then is standard output restored, and it has to be restored before the copy: with fd 1 as
  // the destination, copy_all would otherwise write the lines back into the memory file it is
  // reading.
  std::fflush(stdout);
  dup2(c->saved, STDOUT_FILENO);
  close(c->saved);
  copy_all(c->file, fd);
  close(c->file);
  c->saved = -1;
  c->file = -1;
}

bool send_messages_to_stderr() {
  std::fflush(stdout);
  return dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
}

}  // namespace mesh_tool
