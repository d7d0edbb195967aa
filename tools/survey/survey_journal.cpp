// The survey's journal: records, checksums, recovery and the build's fingerprint (survey_journal.hpp).
#include "tools/survey/survey_journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "util/gpu_runtime.hpp"
#if defined(RUVIDEZ_BACKEND_HOST)
#include "math/device_math.hpp"
#endif

namespace survey_tool {
namespace {

// Keeps finished chunks in a checksummed text file and reads them back when a survey resumes.
// Opening locks the file, reads it whole, compares the first record with the caller's build and
// plan, and loads the chunk records into memory; lookups then use that memory alone. Appending
// goes to the file first and to memory after the sync. The descriptor in survey_journal carries
// the lock, so open_journal must succeed before append_chunk, and closing ends both.
struct crc_table {
  uint32_t entry[256];
  crc_table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Pushes one byte through eight single-bit steps. For i = 0x80, seven shifts bring c to 1
      // and the eighth yields 0xedb88320.
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0u ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

// CRC-32 of IEEE 802.3 (zlib's crc32): reflected polynomial 0xedb88320, all ones in and out.
uint32_t crc32_of(const std::string& s) {
  static const crc_table table;
  uint32_t c = 0xffffffffu;
  for (unsigned char b : s) c = table.entry[(c ^ b) & 0xffu] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::string with_checksum(const std::string& body) {
  char crc[24];
  std::snprintf(crc, sizeof crc, " crc=%08" PRIx32 "\n", crc32_of(body));
  return body + crc;
}

// The body of a checksummed line (without its newline), or false.
bool checked_body(const std::string& line, std::string* body) {
  constexpr size_t tail = 13;  // " crc=" and 8 hex digits
  // The length is tested first, as the subtraction would wrap round on a shorter line.
  if (line.size() < tail || line.compare(line.size() - tail, 5, " crc=") != 0) return false;
  *body = line.substr(0, line.size() - tail);
  // Builds the line again instead of parsing the digits, so a checksum spelt otherwise, in
  // capitals for instance, is rejected as well.
  return with_checksum(*body) == line + "\n";
}

// The records' format: 2 since they carry cut cells. Version 1 is named when refused.
constexpr int journal_version = 2;

std::string header_start(const std::string& build) {
  return "ruvidez_survey journal " + std::to_string(journal_version) + " build=" + build;
}

std::string header_body(const std::string& build, const std::string& plan) {
  return header_start(build) + " plan=" + plan;
}

std::string hex_of(const chunk_record& r) {
  unsigned char bytes[max_area_bytes];
  const int count = area_bytes(r, bytes);
  std::string hex;
  char two[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    hex += two;
  }
  return hex;
}

// The record's area from its hex; its length says which sum it is.
bool sum_of_hex(const std::string& hex, chunk_record* r) {
  const int count = static_cast<int>(hex.size() / 2);
  if (hex.size() % 2 != 0 || count > max_area_bytes) return false;
  unsigned char bytes[max_area_bytes];
  for (int i = 0; i < count; ++i) {
    unsigned int b = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &b) != 1) return false;
    bytes[i] = static_cast<unsigned char>(b);
  }
  r->in_double = count == ruvidez::exact_double_sum_bytes;
  return set_area_bytes(r, bytes, count);
}

std::string chunk_body(const chunk_record& r) {
  char head[240];
  std::snprintf(head, sizeof head,
                "chunk row=%d niter=%d n=%d index=%d planes=%ld..%ld triangles=%lld cut_cells=%lld area=", r.row,
                r.niter, r.n, r.index, r.k0, r.k1, r.triangles, r.cut_cells);
  char tail[80];
  std::snprintf(tail, sizeof tail, " wall=%.6f cpu=%.6f", r.wall_seconds, r.cpu_seconds);
  return head + hex_of(r) + tail;
}

// A chunk record's fields; true only when writing them back gives the same body.
bool parse_chunk(const std::string& body, chunk_record* r) {
  char hex[2 * max_area_bytes + 2] = {};
  chunk_record c;
  const int got = std::sscanf(body.c_str(),
                              "chunk row=%d niter=%d n=%d index=%d planes=%ld..%ld triangles=%lld cut_cells=%lld "
                              "area=%553[0-9a-f] wall=%lf cpu=%lf",
                              &c.row, &c.niter, &c.n, &c.index, &c.k0, &c.k1, &c.triangles, &c.cut_cells, hex,
                              &c.wall_seconds, &c.cpu_seconds);
  if (got != 11 || !sum_of_hex(hex, &c) || chunk_body(c) != body) return false;
  *r = c;
  return true;
}

}  // namespace

int area_bytes(const chunk_record& r, unsigned char out[max_area_bytes]) {
  if (r.in_double) {
    ruvidez::exact_double_sum_serialise(r.area_double, out);
    return ruvidez::exact_double_sum_bytes;
  }
  ruvidez::exact_sum_serialise(r.area, out);
  return ruvidez::exact_sum_bytes;
}

bool set_area_bytes(chunk_record* r, const unsigned char* in, int count) {
  if (r->in_double) {
    return count == ruvidez::exact_double_sum_bytes && ruvidez::exact_double_sum_deserialise(in, &r->area_double);
  }
  return count == ruvidez::exact_sum_bytes && ruvidez::exact_sum_deserialise(in, &r->area);
}

bool same_area(const chunk_record& a, const chunk_record& b) {
  if (a.in_double != b.in_double) return false;
  if (a.in_double) return ruvidez::exact_double_sum_equal(a.area_double, b.area_double);
  return ruvidez::exact_sum_equal(a.area, b.area);
}

namespace {

std::string named(const std::string& path, const std::string& what) { return "journal '" + path + "': " + what; }

bool write_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    // A write may take only part of the data, so the loop goes on from the first byte not yet
    // written. An interrupted call is repeated; a return of 0 counts as failure, which keeps the
    // loop from spinning.
    const ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// The longest record a journal holds: a header names a plan of at most a
// few thousand values, a chunk record is about 250 bytes. A longer line is
// not a record, so a file is never read more than this far past its last
// whole record to tell.
constexpr size_t max_record_bytes = 1 << 20;

// The journal's lines, read in bounded pieces: memory holds one piece and
// the current line, never the whole file.
struct line_reader {
  int fd = -1;
  std::string pending;   // bytes read and not yet taken
  off_t pending_at = 0;  // the file offset of pending[0]
  bool at_end = false;   // the file has no bytes after pending

  enum class got { line, torn, too_long, end, failed };

  // Reads one more piece; false at the end of the file or on an error (*failed).
  bool fill(bool* failed) {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = pread(fd, buf, sizeof buf, pending_at + static_cast<off_t>(pending.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) *failed = true;
      if (n <= 0) {
        at_end = true;
        return false;
      }
      pending.append(buf, static_cast<size_t>(n));
      return true;
    }
  }

  // The next line without its newline in *line, starting at *start: line;
  // torn when the file ends before its newline; too_long past max_record_bytes.
  got next(std::string* line, off_t* start) {
    bool failed = false;
    size_t newline;
    while ((newline = pending.find('\n')) == std::string::npos) {
      if (pending.size() > max_record_bytes) return got::too_long;
      if (!fill(&failed)) break;
    }
    if (failed) return got::failed;
    *start = pending_at;
    if (newline == std::string::npos) {
      if (pending.empty()) return got::end;
      *line = pending;
      pending_at += static_cast<off_t>(pending.size());
      pending.clear();
      return got::torn;
    }
    *line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    pending_at += static_cast<off_t>(newline + 1);
    return got::line;
  }

  // True when no byte follows what was taken.
  bool nothing_after() {
    bool failed = false;
    return pending.empty() && !fill(&failed);
  }
};

// Makes a newly created file's name durable.
void sync_directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b" gives "a", a bare "b" gives ".", and "/b" gives "/".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: a directory that cannot be opened or synced does not fail the journal.
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

journal_status fail(survey_journal* j, std::string* message, journal_status status, const std::string& why) {
  *message = named(j->path, why);
  // Closing also drops the lock, so a journal that was not opened blocks nobody. The reason was
  // made into a string before this call, so a changed errno cannot alter it.
  close_journal(j);
  return status;
}

// Cuts the file back to `length` bytes (a torn last record), durably.
bool cut_to(int fd, off_t length) { return ftruncate(fd, length) == 0 && fsync(fd) == 0; }

}  // namespace

journal_status open_journal(const std::string& path, const std::string& build, const std::string& plan,
                            survey_journal* j, std::string* message) {
  close_journal(j);
  j->records.clear();
  j->recovered_tail = false;
  j->read_only = false;
  j->path = path;
  if (build.empty()) return fail(j, message, journal_status::failed, "cannot fingerprint this build of the program");
  struct stat before;
  const bool existed = stat(path.c_str(), &before) == 0;
  j->fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (j->fd < 0 && existed && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    // Read-only media, or a file this user may only read: a complete
    // journal still gives its table (the caller refuses one with work left).
    const int why = errno;
    j->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    j->read_only = j->fd >= 0;
    j->why_read_only = std::strerror(why);
    if (j->fd < 0) errno = why;
  }
  if (j->fd < 0) return fail(j, message, journal_status::refused, std::strerror(errno));
  struct stat st;
  if (fstat(j->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(j, message, journal_status::refused, "not a regular file");
  }
  if (flock(j->fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(
        j, message, journal_status::refused,
        errno == EWOULDBLOCK ? "in use by another survey" : std::string("cannot lock: ") + std::strerror(errno));
  }
  const auto unreadable = [&] { return fail(j, message, journal_status::failed, std::strerror(errno)); };

  line_reader in;
  in.fd = j->fd;
  std::string line;
  off_t start = 0;
  const std::string header = with_checksum(header_body(build, plan));
  const line_reader::got first = in.next(&line, &start);
  if (first == line_reader::got::failed) return unreadable();
  // Empty, or only the start of this plan's first record (a crash while creating it): start afresh.
  if (first == line_reader::got::end ||
      (first == line_reader::got::torn && line.size() < header.size() && header.compare(0, line.size(), line) == 0)) {
    if (j->read_only) return journal_status::ok;  // nothing recorded: all is left to compute
    if (!cut_to(j->fd, 0) || !write_all(j->fd, header) || fsync(j->fd) != 0) {
      return fail(j, message, journal_status::failed, std::strerror(errno));
    }
    if (!existed) sync_directory_of(path);
    return journal_status::ok;
  }
  // The first line is checked before anything more of the file is read.
  std::string body;
  if (first != line_reader::got::line || !checked_body(line, &body) || body.rfind("ruvidez_survey journal ", 0) != 0) {
    return fail(j, message, journal_status::refused, "not a ruvidez_survey journal");
  }
  const std::string theirs = body.substr(0, body.find(" plan="));
  const std::string version = body.substr(0, body.find(" build="));
  if (version != header_start(build).substr(0, header_start(build).find(" build="))) {
    return fail(j, message, journal_status::refused,
                "in an older format (" + version.substr(std::strlen("ruvidez_survey ")) +
                    ", whose records have no cut cells): this survey cannot resume it; give another file");
  }
  if (theirs != header_start(build)) {
    return fail(j, message, journal_status::refused,
                "written by another build of ruvidez_survey (" + theirs.substr(std::strlen("ruvidez_survey ")) +
                    "; this is build=" + build + "): its chunks cannot be mixed with this build's");
  }
  if (body != header_body(build, plan)) {
    return fail(j, message, journal_status::refused,
                "written for another plan (" + body.substr(body.find(" plan=") + 1) +
                    "); give the same options as the run that wrote it, or another file");
  }

  for (size_t line_number = 2;; ++line_number) {
    const line_reader::got got = in.next(&line, &start);
    if (got == line_reader::got::end) break;
    if (got == line_reader::got::failed) return unreadable();
    chunk_record r;
    if (got == line_reader::got::line && checked_body(line, &body) && parse_chunk(body, &r)) {
      j->records.push_back(r);
      continue;
    }
    if (got == line_reader::got::too_long || (got == line_reader::got::line && !in.nothing_after())) {
      return fail(j, message, journal_status::refused,
                  "record " + std::to_string(line_number) + " is damaged and is not the last one");
    }
    // The last record, cut short by a crash: cut it off and compute its
    // chunk again (on read-only media it stays, and its chunk is left to do).
    if (!j->read_only && !cut_to(j->fd, start)) return fail(j, message, journal_status::failed, std::strerror(errno));
    j->recovered_tail = true;
    break;
  }
  return journal_status::ok;
}

bool append_chunk(survey_journal* j, const chunk_record& r, std::string* error) {
  if (j->read_only) {
    *error = named(j->path, "cannot record a chunk: the journal is open read-only");
    return false;
  }
  if (!write_all(j->fd, with_checksum(chunk_body(r))) || fsync(j->fd) != 0) {
    *error = named(j->path, std::string("cannot record a chunk: ") + std::strerror(errno));
    return false;
  }
  j->records.push_back(r);
  return true;
}

// Scans in file order. The pointer is into j.records, so a later append_chunk or open_journal may
// invalidate it.
const chunk_record* find_chunk(const survey_journal& j, int row, int index) {
  for (const chunk_record& r : j.records) {
    if (r.row == row && r.index == index) return &r;
  }
  return nullptr;
}

survey_journal::~survey_journal() { close_journal(this); }

// May be called repeatedly, as the descriptor is set to -1. The path and the loaded records stay
// usable.
void close_journal(survey_journal* j) {
  if (j->fd >= 0) close(j->fd);
  j->fd = -1;
}

std::string build_fingerprint() {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  // An empty result makes open_journal fail before it touches the journal file.
  if (fd < 0) return "";
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
  unsigned char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return "";
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001b3ULL;
  }
  close(fd);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
#if defined(RUVIDEZ_BACKEND_HOST)
  // One program file can run with different instruction sets on different machines, so the active
  // one is part of the fingerprint.
  return std::string(hex) + "-host-" + ruvidez::devmath::host_isa_name(ruvidez::devmath::active_host_isa());
#else
  cudaDeviceProp prop;
  std::string device = "nodevice";
  int current = 0;
  if (cudaGetDevice(&current) == cudaSuccess && cudaGetDeviceProperties(&prop, current) == cudaSuccess) {
    device = std::to_string(prop.major) + std::to_string(prop.minor) + "-" + prop.name;
    // Blanks separate the header's fields, so a device name must not bring its own.
    for (char& c : device) {
      if (c == ' ') c = '_';
    }
  }
  // Clears the error a failed query leaves behind, which a later check would otherwise take for
  // its own.
  cudaGetLastError();
  return std::string(hex) + "-cuda-" + device;
#endif
}

}  // namespace survey_tool
