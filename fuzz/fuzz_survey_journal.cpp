// libFuzzer harness of ruvidez_survey's journal reader. The input is the
// whole file a journal path holds; it is opened as the journal of one fixed
// build and plan. Whatever it holds, open_journal returns, and:
//   - refused: the file is left exactly as it was;
//   - ok: the file is the input, or the input with its last line (and
//     nothing more) cut off (a torn tail), or, for an empty file or the start of this plan's first
//     record, that first record alone; it is whole lines, one for the first
//     record and one for each record read; opened again it gives the same
//     records and nothing to recover; a chunk appended then reads back as
//     one record more;
//   - failed: never, as the file (a memfd) can always be read and written.
// The file lives in memory (memfd_create), opened through /proc/self/fd, so
// a run writes no disk and its fsyncs cost nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "tools/survey/survey_journal.hpp"

namespace {

using fuzz_support::fail;

// The committed corpus's journals were written for this build and plan.
const char* const build = "fuzz";
const char* const plan =
    "niter=8 n:planes=16:8 lower=bf99999a,bf99999a,bf99999a upper=3f99999a,3f99999a,3f99999a level=40000000 "
    "bailout=41200000 map=standard";

int memory_file() {
  static const int fd = memfd_create("journal", 0);
  return fd;
}

std::string path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string contents(int fd) {
  std::string text;
  char buf[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

size_t lines_of(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const int fd = memory_file();
  if (fd < 0) fail("memfd_create failed");
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size())) {
    fail("cannot write the input to the memory file");
  }
  const std::string path = path_of(fd);

  survey_tool::survey_journal j;
  std::string message;
  const survey_tool::journal_status status = survey_tool::open_journal(path, build, plan, &j, &message);
  const std::string after = contents(fd);
  if (status == survey_tool::journal_status::failed) fail("a readable, writable journal failed");
  if (status == survey_tool::journal_status::refused) {
    if (after != input) fail("a refused journal was changed");
    if (message.empty() || message.find('\n') != std::string::npos) fail("a refusal without one line");
    return 0;
  }
  survey_tool::close_journal(&j);
  const bool cut = after.size() <= input.size() && input.compare(0, after.size(), after) == 0;
  const bool fresh =
      after.find('\n') == after.size() - 1 && input.size() < after.size() && after.compare(0, input.size(), input) == 0;
  if (!cut && !fresh) fail("an accepted journal became other than a prefix of the input or its first record");
  if (cut && !fresh) {
    // Only what a crash leaves is cut: the last line, whole or torn.
    const std::string removed = input.substr(after.size());
    if (!removed.empty() && removed.find('\n') < removed.size() - 1) fail("more than the last record was cut off");
  }
  if (j.recovered_tail != (after.size() < input.size() && !fresh)) fail("a cut that was not reported as recovered");
  if (after.empty() || after.back() != '\n' || lines_of(after) != 1 + j.records.size()) {
    fail("the accepted journal is not its first record and one line a record");
  }

  survey_tool::survey_journal again;
  if (survey_tool::open_journal(path, build, plan, &again, &message) != survey_tool::journal_status::ok ||
      again.records.size() != j.records.size() || again.recovered_tail || contents(fd) != after) {
    fail("an accepted journal does not open again as it was");
  }
  survey_tool::chunk_record extra;
  extra.niter = 8;
  extra.n = 16;
  extra.k1 = 8;
  extra.triangles = 7;
  ruvidez::exact_sum_add(extra.area, 0.5f);
  if (!survey_tool::append_chunk(&again, extra, &message)) fail("a chunk cannot be appended");
  survey_tool::close_journal(&again);
  survey_tool::survey_journal grown;
  if (survey_tool::open_journal(path, build, plan, &grown, &message) != survey_tool::journal_status::ok ||
      grown.records.size() != j.records.size() + 1 || grown.recovered_tail) {
    fail("an appended chunk does not read back");
  }
  const survey_tool::chunk_record& back = grown.records.back();
  if (back.triangles != 7 || back.k1 != 8 || ruvidez::exact_sum_to_double(back.area) != 0.5) {
    fail("an appended chunk reads back with other values");
  }
  return 0;
}
