// What the survey's tests read in its outputs: the table without its
// wall-clock column, the CSV's fields and its results without the columns
// that depend on the run (times, threads, processes), and the lines of a
// file (a journal's records and header).
#pragma once

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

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

// The CSV's columns, by their place in its header.
constexpr size_t csv_columns = 21;
constexpr size_t csv_threads = 17, csv_processes = 18, csv_cut_cells = 19, csv_precision = 20;

inline std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream fields(line);
  for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
  return f;
}

// A CSV's lines (its header too) without the columns of time, threads and
// processes: what must be the same bits for any thread, chunk and rank count.
inline std::string csv_results(const std::string& csv) {
  std::istringstream in(csv);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = csv_fields(line);
    if (f.size() != csv_columns) return "malformed: " + line;
    for (size_t c = 0; c < csv_columns; ++c) {
      if (c < 15 || c == csv_cut_cells || c == csv_precision) out += f[c] + ",";
    }
    out += "\n";
  }
  return out;
}

inline size_t lines_in(const std::string& path) {
  const std::string text = read_file(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace ruvidez_test
