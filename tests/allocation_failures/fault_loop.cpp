// Output capture and text helpers of the allocation-failure loops (fault_loop.hpp).
#include "allocation_failures/fault_loop.hpp"

namespace alloc_faults {

namespace {
// Sorts what an operation prints into its two streams, picks lines out of the text and words the
// failure messages. This flag is the one shared state: fault_loop sets it around the second run of
// each k, run_armed passes it to arm, and at_fault reads it to name the kind of fault.
bool run_out = false;
}  // namespace

bool running_out_of_memory() { return run_out; }
void set_running_out_of_memory(bool on) { run_out = on; }

printed capture_output(const std::function<void()>& body) {
  printed p;
  p.err = ruvidez_test::capture_stderr([&] { p.out = ruvidez_test::capture_stdout(body); });
  return p;
}

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  // For "a\nb\n" end is 3, the search back from 2 finds the newline at 1, and "b" is returned; for
  // "\n" alone end is 0 and the result is empty.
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
  return what + (run_out ? ", memory running out at allocation " : ", allocation ") + std::to_string(k) +
         (run_out ? "" : " failing");
}

}  // namespace alloc_faults
