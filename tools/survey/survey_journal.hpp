// The journal of a survey: every finished chunk, durably, so that a survey
// killed at any moment resumes where it stopped and prints the same table.
//
// A text file of records, one a line, each ending in " crc=XXXXXXXX", the
// CRC-32 (IEEE 802.3) of the line before that field:
//   ruvidez_survey journal 2 build=<fingerprint> plan=<plan> crc=...
//   chunk row=R niter=K n=N index=C planes=K0..K1 triangles=T cut_cells=B area=<hex> wall=S cpu=S crc=...
// The first record names the format's version (2: the records have cut
// cells), the plan and the build that computed it; cut_cells is the chunk's
// cells with at least one triangle; area is
// the chunk's exact sum as math/exact_sum.hpp serialises it, in hex (a
// survey in double precision: as math/exact_sum_double.hpp serialises the
// sum of its double areas, which is longer);
// wall and cpu are the chunk's seconds. A record is appended with a single
// write and then fsync'd (the file's directory too when it is created), so
// after a crash the file holds whole records and at most one cut-short
// record at its end.
//
// Opening a journal that exists:
//   - its first record must name this version, the same build and plan, or
//     the journal is refused: results of another computation are never
//     mixed in, and a journal of version 1 (which has no cut cells) is
//     refused as such rather than read with counts it lacks;
//   - a last record that is cut short or whose checksum fails is what a
//     crash leaves: it is cut off the file and its chunk computed again;
//   - damage anywhere else (a bad record followed by others) is refused.
// Only one process writes a journal: it holds an exclusive lock (flock) on
// the file while the survey runs, and a second survey on it is refused.
// The file is read in bounded pieces, its first record checked before any
// more is read, so a large file that is not a journal costs a piece of it.
// A journal that cannot be opened for writing (read-only media) is opened
// for reading: its records stand, nothing is appended or cut, and the
// survey refuses it unless nothing is left to compute.
#pragma once

#include <string>
#include <vector>

#include "math/exact_sum.hpp"
#include "math/exact_sum_double.hpp"

namespace survey_tool {

struct chunk_record {
  int row = 0;    // the row's number in the plan, from 0
  int index = 0;  // the chunk's number in its row, from 0
  int niter = 0;
  int n = 0;
  long k0 = 0, k1 = 0;  // its planes, k0 <= k < k1
  long long triangles = 0;
  long long cut_cells = 0;  // cells with at least one triangle
  bool in_double = false;   // the area is area_double, the exact sum of double areas
  ruvidez::exact_float_sum area;
  ruvidez::exact_double_sum area_double;
  double wall_seconds = 0.0;
  double cpu_seconds = 0.0;
};

// The record's exact area as bytes (the float sum's or, in_double, the
// double sum's serialisation), and back: the number of bytes, and false for
// bytes that are not a sum of the record's kind.
constexpr int max_area_bytes = ruvidez::exact_double_sum_bytes;
int area_bytes(const chunk_record& r, unsigned char out[max_area_bytes]);
bool set_area_bytes(chunk_record* r, const unsigned char* in, int count);

// Whether two records hold the same exact area.
bool same_area(const chunk_record& a, const chunk_record& b);

struct survey_journal {
  int fd = -1;
  std::string path;
  std::vector<chunk_record> records;  // in the file's order
  bool recovered_tail = false;        // a cut-short last record was removed (or, read-only, left out)
  bool read_only = false;             // the file could only be opened for reading
  std::string why_read_only;          // the reason opening it for writing gave

  survey_journal() = default;
  // A journal still open when its record goes (memory ran out on the way)
  // is closed, which releases its lock; its file keeps the whole records.
  ~survey_journal();
  survey_journal(const survey_journal&) = delete;
  survey_journal& operator=(const survey_journal&) = delete;
};

enum class journal_status {
  ok,
  refused,  // another plan or build, not a journal, damaged, or in use: nothing is computed
  failed,   // the file cannot be read, written or synced
};

// Opens (or creates) the journal of plan as computed by build. On anything
// but ok, *message is one line naming the file and the reason.
journal_status open_journal(const std::string& path, const std::string& build, const std::string& plan,
                            survey_journal* journal, std::string* message);

// Appends a finished chunk durably. False with a one-line reason.
bool append_chunk(survey_journal* journal, const chunk_record& record, std::string* error);

// The first record of chunk (row, index), or null.
const chunk_record* find_chunk(const survey_journal& journal, int row, int index);

void close_journal(survey_journal* journal);

// What identifies the computation's build: a hash of the running program's
// file, the backend and the instruction set (host) or device (cuda) it uses.
// Empty when the program's file cannot be read.
std::string build_fingerprint();

}  // namespace survey_tool
