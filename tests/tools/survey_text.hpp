// What the survey's tests read in its outputs: the table without its
// wall-clock column, and the lines of a file (a journal's records and header).
#pragma once

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace ruvidez_test {

// The table without its msec column (the third field of every row).
inline std::string without_msec(const std::string& table) {
  std::istringstream in(table);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const size_t second = line.find(',', line.find(',') + 1);
    const size_t third = second == std::string::npos ? second : line.find(',', second + 1);
    if (line[0] != '#' && third != std::string::npos) line.erase(second, third - second);
    out += line + "\n";
  }
  return out;
}

inline size_t lines_in(const std::string& path) {
  const std::string text = read_file(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace ruvidez_test
