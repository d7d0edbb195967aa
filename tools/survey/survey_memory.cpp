// The survey's memory against the machine's (survey_memory.hpp).
#include "tools/survey/survey_memory.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace survey_tool {

namespace {

// Estimates a pass's memory and holds each grid of the plan against one limit. A failed read of
// MemAvailable gives 0, which passes through the division by ranks and switches the check off.
constexpr double program_bytes = 64.0 * 1024 * 1024;

}  // namespace

double pass_bytes(int n, int counts, bool in_double) {
  // Adding 1.0 before multiplying keeps the square in double; for n = 65535 it is 2^32, too large
  // for a 32-bit int.
  const double points = (n + 1.0) * (n + 1.0);
  if (in_double) return points * (56.0 + 28.0 + 7.0) + program_bytes;
  // A started group of 16 counts is charged whole: 17 counts take 476 + 56 + 7 = 539 bytes a
  // point.
  return points * (28.0 * counts + 28.0 * std::ceil(counts / 16.0) + 7.0) + program_bytes;
}

double available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string name;
    double kib = 0;
    if (fields >> name >> kib && name == "MemAvailable:") return kib * 1024.0;
  }
  return 0.0;
}

double memory_limit_for(const survey_options& o, int local_ranks) {
  if (o.memory_limit > 0) return o.memory_limit;
  return available_memory() / (local_ranks > 0 ? local_ranks : 1);
}

std::string shown_bytes(double bytes) {
  char text[32];
  if (bytes >= 1e9) std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  else std::snprintf(text, sizeof text, "%.0f MB", std::ceil(bytes / 1e6));
  return text;
}

bool plan_fits_memory(const survey_options& o, double limit, std::string* error) {
  if (limit <= 0) return true;
  for (int n : o.ns) {
    const double need = pass_bytes(n, 1, o.in_double);
    if (need > limit) {
      *error = "the grid N " + std::to_string(n) + " needs about " + shown_bytes(need) + " for a pass, more than the " +
               shown_bytes(limit) + (o.memory_limit > 0 ? " --memory allows" : " of memory available (MemAvailable)") +
               "; give smaller grids";
      return false;
    }
  }
  return true;
}

}  // namespace survey_tool
