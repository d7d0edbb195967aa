// Shared pieces of the libFuzzer harnesses: a failed property stops the
// run with a message (libFuzzer saves the input as a crash), a writer is run
// on a memory stream whose bytes are returned, fuzzer bytes become a
// command line, and a refusal must be one printable line.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_support {

[[noreturn]] inline void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("property failed: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// What writer(arg, fp) puts into a stream; the writer must succeed on memory.
template <class Arg, class Writer>
std::string written(const Arg& arg, Writer writer) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* fp = open_memstream(&buffer, &length);
  if (fp == nullptr) fail("open_memstream failed");
  if (writer(arg, fp) != 1) fail("the writer reported a failure on a memory stream");
  if (std::fclose(fp) != 0) fail("closing the memory stream failed");
  std::string bytes(buffer, length);
  std::free(buffer);
  return bytes;
}

// A command line from fuzzer bytes: argv[0] is program, then the input split
// at NUL bytes (at most 31 arguments). argv points into args and ends with null.
struct command_line {
  std::vector<std::string> args;
  std::vector<const char*> argv;
  int argc() const { return static_cast<int>(args.size()); }
};

// A parser's refusal as the tools print it: one line of printable characters, not too long.
inline bool one_printable_line(const std::string& s) {
  if (s.empty() || s.size() > 400) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

inline void split_arguments(const char* program, const std::uint8_t* data, size_t size, command_line* line) {
  line->args.assign(1, program);
  std::string current;
  for (size_t i = 0; i < size && line->args.size() < 32; ++i) {
    if (data[i] == 0) {
      line->args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) line->args.push_back(current);
  line->argv.clear();
  for (const auto& a : line->args) line->argv.push_back(a.c_str());
  line->argv.push_back(nullptr);
}

// A tool's option parser run twice on one command line: the same answer and
// the same refusal both times, and a refusal that is one printable line.
// Returns whether the options were accepted (then *o holds them).
template <typename Options, typename Parse>
bool parse_consistently(Parse parse, const command_line& line, Options* o, std::string* error) {
  const char* const* argv = line.argv.data();
  const bool ok = parse(line.argc(), argv, o, error);
  Options again;
  std::string again_error;
  if (parse(line.argc(), argv, &again, &again_error) != ok || again_error != *error) {
    fail("parsing the same arguments twice gave two answers");
  }
  if (!ok && !one_printable_line(*error)) fail("the refusal is not one printable line: '%s'", error->c_str());
  return ok;
}

// Every coordinate of a point (a cuvec3f or any x, y, z record) is finite.
template <typename Point>
bool finite(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace fuzz_support
