// Output capture and text helpers of the allocation-failure loops (fault_loop.hpp).
#include "allocation_failures/fault_loop.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace alloc_faults {

namespace {

// Points fd at a fresh temporary file while body runs; returns what body wrote there.
std::string capture_fd(int fd, FILE* stream, const std::function<void()>& body) {
  std::fflush(stream);
  char name[] = "/tmp/ruvidez_capture_XXXXXX";
  const int file = mkstemp(name);
  if (file < 0) {
    ADD_FAILURE() << "cannot create a capture file";
    body();
    return "";
  }
  const int saved = dup(fd);
  dup2(file, fd);
  body();
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  close(file);
  std::string text = ruvidez_test::read_file(name);
  std::remove(name);
  return text;
}

}  // namespace

printed capture_output(const std::function<void()>& body) {
  printed p;
  std::cout.flush();
  p.err = capture_fd(STDERR_FILENO, stderr, [&] { p.out = capture_fd(STDOUT_FILENO, stdout, body); });
  return p;
}

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const size_t from = start == std::string::npos || start >= end ? 0 : start + 1;
  return text.substr(from, end - from);
}

int lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    at = end + 1;
  }
  return n;
}

std::string at_fault(const std::string& what, long k) {
  if (k < 0) return what + ", unarmed";
  if (k == 0) return what + ", no allocation failing";
  return what + ", allocation " + std::to_string(k) + " failing";
}

}  // namespace alloc_faults
