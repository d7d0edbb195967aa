// scripts/hausdorff_report on a small table whose slopes are worked out by
// hand (fixtures/table.txt), and on broken copies of it.
//
// The fixture's scaled areas are chosen so that every slope is exact:
//   niter 32:  1024 * 4^k               local slopes 2, fit 2 +- 0
//   niter 64:  256, 1024, 2048, 8192, 16384
//              local slopes 2, 1, 2, 1; with x = log2 N = 5..9 and
//              y = log2 S = 8, 10, 11, 13, 14: Sxx = 10, Sxy = 15, slope 1.5,
//              residuals -0.2, 0.3, -0.2, 0.3, -0.2, SSR = 0.3,
//              standard error sqrt(0.3 / 3 / 10) = 0.1
//   niter 128: 8^k                      local slopes 3, fit 3 +- 0
//   niter 256: 100 * 3^k                local slopes log2 3 = 1.5850, fit log2 3 +- 0
// A survey's CSV (fixtures/survey.csv, its comments say how it was made)
// holds local slopes that follow the report's model exactly, box counts of
// known slopes, and a series too short for the model.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using ruvidez_test::read_file;
using ruvidez_test::run_command;
using ruvidez_test::scratch_dir;

// Runs the hausdorff_report script as a child process and checks what it leaves behind: exit
// status, standard output, standard error and the PNG plot. Most runs go through run_report, and
// section reads the slopes back out of the printed text to compare them with values worked out by
// hand. The refusal tests hand expect_refused a good table and one edit, and ask for status 2 and
// a single message that names the line. Each test has a scratch directory of its own, so tests
// share nothing but the fixture paths and the constant tables.
const std::string fixture = std::string(RUVIDEZ_SOURCE_DIR) + "/tests/scripts/fixtures/table.txt";

// One finished run. A status of -1 means the shell did not exit normally, so it never equals a
// status the script returns.
struct report_run {
  int status;
  std::string out;
  std::string err;
};

// Runs the script with args (already quoted) from directory cwd; stderr is kept apart.
report_run run_report(const scratch_dir& dir, const std::string& args, const std::string& cwd = ".") {
  // A second run in the same directory overwrites this file, which is why its text is read into
  // the result before returning.
  const std::string err = dir.file("stderr.txt");
  // args goes in unquoted so that a caller can pass redirections, as in "- < 'table'". The
  // redirection of standard error is opened after the cd, so with another cwd the path in err has
  // to be absolute.
  const std::string command = "cd '" + cwd + "' && " + std::string(RUVIDEZ_PYTHON) + " '" +
                              std::string(RUVIDEZ_SOURCE_DIR) + "/scripts/hausdorff_report' " + args + " 2>'" + err +
                              "'";
  const auto r = run_command(command);
  return {r.status, r.output, read_file(err)};
}

// An empty line counts as a line, but the final newline does not open another: "8100\n\n" gives
// "8100" and "". Empty text gives no lines at all, so callers check the size before they use
// back() or an index.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line with a newline, so it restores a newline-terminated text that lines_of took
// apart; an empty vector makes an empty file. The stream closes on return, before the script reads
// the file.
void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const auto& l : lines) out << l << "\n";
}

// rfind with position 0 can match only at the start, so this compares the eight-byte PNG signature
// and nothing after it. A file that is absent reads as empty and gives false.
bool is_png(const std::string& path) { return read_file(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// True for directories as well as files, which the check on no_dir relies on.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The NAN defaults make a missing fit line fail the test: EXPECT_NEAR is false for a NaN, whereas
// a default of 0 would pass where the expected error is 0.
struct fitted {
  std::vector<double> local;
  double slope = NAN;
  double error = NAN;
};

// The slopes of one "niter K" section of the report.
fitted section(const std::string& report, int niter) {
  fitted f;
  bool inside = false;
  for (const auto& line : lines_of(report)) {
    // A section runs from its own header to the next line that starts with "niter ". The number is
    // compared as an integer, so asking for 3 does not pick up the header "niter 32".
    if (line.rfind("niter ", 0) == 0) inside = std::stoi(line.substr(6)) == niter;
    if (!inside) continue;
    int from = 0, to = 0;
    double s = 0, e = 0;
    // The pattern is matched from the start of the line and all three numbers must be there. A
    // sentence that mentions "N 32 -> 64" further along therefore adds no slope.
    if (std::sscanf(line.c_str(), " N %d -> %d %lf", &from, &to, &s) == 3) f.local.push_back(s);
    // Despite its name this is where the phrase begins; the ": " is searched from there, and the
    // numbers start two characters after it. Text such as ": 1.5000 +- 0.1000" gives s = 1.5 and e
    // = 0.1.
    const auto colon = line.find("least-squares slope over");
    if (colon != std::string::npos &&
        std::sscanf(line.c_str() + line.find(": ", colon) + 2, "%lf +- %lf", &s, &e) == 2) {
      f.slope = s;
      f.error = e;
    }
  }
  return f;
}

TEST(HausdorffReport, SlopesMatchTheHandWorkedValues) {
  scratch_dir dir;
  const auto r = run_report(dir, "-o '" + dir.file("plot.png") + "' '" + fixture + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const double log2_3 = std::log2(3.0);
  const struct {
    int niter;
    std::vector<double> local;
    double slope, error;
  } expected[] = {
      {32, {2, 2, 2, 2}, 2.0, 0.0},
      {64, {2, 1, 2, 1}, 1.5, 0.1},
      {128, {3, 3, 3, 3}, 3.0, 0.0},
      {256, {log2_3, log2_3, log2_3, log2_3}, log2_3, 0.0},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE("niter " + std::to_string(e.niter));
    const fitted f = section(r.out, e.niter);
    // Fatal on a mismatch, because the loop below indexes f.local by the expected count.
    ASSERT_EQ(f.local.size(), e.local.size()) << r.out;
    // 5e-5 is half a unit in the fourth decimal, so a value printed to four decimals passes: log2
    // 3 = 1.58496 shown as 1.5850 is off by about 0.00004.
    for (size_t k = 0; k < e.local.size(); ++k) EXPECT_NEAR(f.local[k], e.local[k], 5e-5) << "pair " << k;
    EXPECT_NEAR(f.slope, e.slope, 5e-5);
    EXPECT_NEAR(f.error, e.error, 5e-5);
  }

  const auto out = lines_of(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "plot: " + dir.file("plot.png"));
  EXPECT_TRUE(is_png(dir.file("plot.png")));
}

TEST(HausdorffReport, DefaultPlotPathFollowsTheInput) {
  scratch_dir dir;
  const std::string table = dir.file("run7.txt");
  // The input is a copy in the scratch directory because the default plot lands beside the table;
  // running on the fixture itself would write into the source tree.
  write_lines(table, lines_of(read_file(fixture)));

  const auto from_file = run_report(dir, "'" + table + "'");
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(lines_of(from_file.out).back(), "plot: " + dir.file("run7.png"));
  EXPECT_TRUE(is_png(dir.file("run7.png")));

  // Standard input: the plot goes to the working directory, the report is the same.
  const auto from_stdin = run_report(dir, "- < '" + table + "'", dir.path);
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
  // With no input name to derive from, the plot gets a fixed relative name, so this run needs
  // dir.path as its working directory.
  EXPECT_EQ(lines_of(from_stdin.out).back(), "plot: hausdorff_report.png");
  EXPECT_TRUE(is_png(dir.file("hausdorff_report.png")));
  // Cuts the report before its closing plot line, the one part where the two runs should differ.
  const auto body = [](const std::string& s) { return s.substr(0, s.rfind("plot: ")); };
  EXPECT_EQ(body(from_stdin.out), body(from_file.out));
}

// Fixture layout: line 1 banner, rows on lines 2-6, 8-12, 14-18, 20-24, empty lines 7, 13, 19, 25.
struct malformed_case {
  const char* name;
  // Changes the good table in place. The line below is the 1-based number the message must give,
  // counted in the table after this edit, and phrase is a part of that message.
  std::function<void(std::vector<std::string>&)> edit;
  int line;
  const char* phrase;
};

// Takes the 1-based numbers used in messages; the line must already exist, since nothing is
// appended.
void set_line(std::vector<std::string>& t, int line, const std::string& text) { t[line - 1] = text; }

// The report on an edited copy of good: status 2, one line on standard error naming the line, no plot.
void expect_refused(const std::vector<std::string>& good, const malformed_case& c) {
  SCOPED_TRACE(c.name);
  scratch_dir dir;
  // Edits a copy, so each case starts again from the intact table.
  auto table = good;
  c.edit(table);
  write_lines(dir.file("t.txt"), table);
  // No -o is given, so a plot would go to t.png beside the table; the last check looks for that
  // name.
  const auto r = run_report(dir, "'" + dir.file("t.txt") + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_NE(err[0].find(": line " + std::to_string(c.line) + ": "), std::string::npos) << err[0];
  EXPECT_NE(err[0].find(c.phrase), std::string::npos) << err[0];
  EXPECT_FALSE(exists(dir.file("t.png")));
}

const malformed_case malformed_cases[] = {
    {"empty input", [](auto& t) { t.clear(); }, 1, "ends after 0 rows"},
    {"last row missing", [](auto& t) { t.erase(t.begin() + 23, t.end()); }, 24, "ends after 19 rows"},
    {"a row too many", [](auto& t) { t.push_back("512,32,1,1,1"); }, 26, "beyond the 20"},
    {"non-numeric time", [](auto& t) { set_line(t, 3, "32,64,fast,5.76,4096"); }, 3, "field 3 (msec) is not a number"},
    {"digit separator", [](auto& t) { set_line(t, 6, "32,512,130.321,5.76,262_144"); }, 6,
     "field 5 (scaled area) is not a number"},
    {"fractional N", [](auto& t) { set_line(t, 4, "32,128.0,36.1,5.76,16384"); }, 4, "field 2 (N) is not an integer"},
    {"four fields", [](auto& t) { set_line(t, 5, "32,256,68.59,5.76"); }, 5, "5 comma-separated fields"},
    {"pass message between rows",
     [](auto& t) { t.insert(t.begin() + 3, "marchingtets_gpu_areacount error: out of memory"); }, 4,
     "5 comma-separated fields"},
    {"banner inside the table", [](auto& t) { set_line(t, 7, "KEL Cuda Fractal Levelset Tests."); }, 7,
     "5 comma-separated fields"},
    {"two rows swapped", [](auto& t) { std::swap(t[2], t[3]); }, 3, "row out of order"},
    {"block repeats its iteration count", [](auto& t) { set_line(t, 8, "32,32,247.61,1.44,256"); }, 8,
     "row out of order"},
    {"block starts at another N", [](auto& t) { set_line(t, 14, "128,64,6131.07,0.005625,1"); }, 14,
     "row out of order"},
    {"failed pass (zero area)", [](auto& t) { set_line(t, 10, "64,128,893.872,0,0"); }, 10, "must be positive"},
    {"NaN area", [](auto& t) { set_line(t, 11, "64,256,1698.36,nan,nan"); }, 11, "not a finite number"},
    {"area beyond a float", [](auto& t) { set_line(t, 3, "32,64,19,1e400,4096"); }, 3,
     "field 4 (area) is outside the range of a float"},
    {"scaled area below a float", [](auto& t) { set_line(t, 3, "32,64,19,5.76,4.9e-324"); }, 3,
     "field 5 (scaled area) is outside the range of a float"},
    {"5000-digit time", [](auto& t) { set_line(t, 3, "32,64," + std::string(5000, '7') + ",5.76,4096"); }, 3,
     "field 3 (msec) is outside the range of a float"},
    {"5000-digit N", [](auto& t) { set_line(t, 3, "32," + std::string(5000, '6') + ",19,5.76,4096"); }, 3,
     "field 2 (N) is too large for an int"},
    {"N beyond an int", [](auto& t) { set_line(t, 2, "2147483648,32,10,5.76,1024"); }, 2,
     "field 1 (niter) is too large for an int"},
    {"no empty line after the last block", [](auto& t) { t.pop_back(); }, 25, "cut short"},
    {"tens of thousands of empty lines", [](auto& t) { t.insert(t.begin() + 1, 30000, ""); }, 20003,
     "more than 20002 lines"},
};

// Several values are ones a plain conversion would let through: Python's float() takes "262_144"
// and "nan", and turns 1e400 into infinity. 2147483648 is one more than the largest 32-bit int,
// and 4.9e-324 is positive as a double but far below the range of a float.
TEST(HausdorffReport, MalformedTableNamesTheLineAndExitsWithTwo) {
  const auto good = lines_of(read_file(fixture));
  // The edits index into the table and the expected numbers count its lines, so a fixture of
  // another length has to stop the test here.
  ASSERT_EQ(good.size(), 25u);
  for (const auto& c : malformed_cases) expect_refused(good, c);
}

TEST(HausdorffReport, ATableCutInsideItsLastNumberIsRefused) {
  const std::string whole = read_file(fixture);
  ASSERT_EQ(whole.substr(whole.size() - 6), "8100\n\n");
  // Cut inside the last number, after it, and after its newline: each time the closing empty line is missing.
  for (size_t cut : {3u, 2u, 1u}) {
    SCOPED_TRACE("the last " + std::to_string(cut) + " bytes cut off");
    scratch_dir dir;
    // Written as raw bytes because write_lines would put the missing newline back. With 3 bytes
    // cut the text ends in "810", still a valid number, so only the absent empty line shows that
    // 8100 was damaged. The temporary stream closes at the end of this statement, before the
    // script runs.
    std::ofstream(dir.file("t.txt"), std::ios::binary) << whole.substr(0, whole.size() - cut);
    const auto r = run_report(dir, "'" + dir.file("t.txt") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("t.png")));
  }
}

TEST(HausdorffReport, ClosedStreamsGiveOneLineOrNone) {
  scratch_dir dir;
  const std::string script = std::string(RUVIDEZ_PYTHON) + " '" + RUVIDEZ_SOURCE_DIR + "/scripts/hausdorff_report' ";
  const std::string plot = "-o '" + dir.file("p.png") + "' ";
  const std::string rc = dir.file("rc");
  struct stream_case {
    const char* what;
    std::string command;  // writes the script's own status to rc
    const char* says;     // nullptr: quiet
  };
  const stream_case cases[] = {
      {"closed standard input", script + "- <&-; echo $? > " + rc, "cannot read standard input"},
      {"closed standard output", script + plot + "'" + fixture + "' >&-; echo $? > " + rc, "cannot write the report"},
      {"a reader that takes one line",
       "{ " + script + plot + "'" + fixture + "'; echo $? > " + rc + "; } | head -n 1 > " + dir.file("first"), nullptr},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = ruvidez_test::run_capturing(c.command);
    EXPECT_EQ(read_file(rc), "2\n") << r.err;
    if (c.says == nullptr) {
      EXPECT_EQ(r.err, "");
      // The first line is the headline.
      EXPECT_EQ(read_file(dir.file("first")).rfind("D (area, niter 32): local slope 2.000 at 512", 0), 0u)
          << read_file(dir.file("first"));
    } else {
      ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }
}

TEST(HausdorffReport, DevicesAndLinksAreWrittenInPlaceAndNeverReplaced) {
  if (!ruvidez_test::private_mounts_available()) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
  scratch_dir dir;
  const std::string script = std::string(RUVIDEZ_PYTHON) + " '" + RUVIDEZ_SOURCE_DIR + "/scripts/hausdorff_report' ";
  struct device_case {
    const char* what;
    std::string args;
    int status;
  };
  // Each case overwrites "out" and "err", and the checks after the loop read what the last one
  // left, so the /dev/stdout case must stay last.
  const device_case cases[] = {
      {"/dev/null", "-o /dev/null '" + fixture + "' > '" + dir.file("out") + "'", 0},
      {"/dev/full", "-o /dev/full '" + fixture + "' > '" + dir.file("out") + "'", 1},
      {"/dev/stdout redirected to a file", "-o /dev/stdout '" + fixture + "' > '" + dir.file("out") + "'", 0},
  };
  for (const device_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script's own errors go to the file "err", which leaves r.err for trouble in setting up
    // the private /dev. Its standard output is redirected too, so r.out holds the device listing
    // alone.
    const auto r = ruvidez_test::run_surveying_private_dev(script + c.args + " 2> '" + dir.file("err") + "'");
    const std::string err = read_file(dir.file("err"));
    EXPECT_EQ(r.status, c.status) << err << r.err;
    // If the plot were written to a temporary file and renamed over its target, the listing would
    // call that device a regular file.
    EXPECT_EQ(r.out, ruvidez_test::private_dev_untouched);
    if (c.status == 1) {
      ASSERT_EQ(lines_of(err).size(), 1u) << err;
      EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    }
  }
  // The last case: the plot went to standard output and the report moved to standard error.
  EXPECT_TRUE(is_png(dir.file("out")));
  EXPECT_NE(read_file(dir.file("err")).find("least-squares slope"), std::string::npos);
  EXPECT_EQ(lines_of(read_file(dir.file("err"))).back(), "plot: /dev/stdout");
}

TEST(HausdorffReport, UnreadableTableAndUnwritablePlot) {
  scratch_dir dir;
  const auto missing = run_report(dir, "'" + dir.file("no_such_table.txt") + "'");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(lines_of(missing.err).size(), 1u) << missing.err;
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;

  // The report is printed, the plot fails: status 1, one line, nothing left behind.
  const auto unwritable = run_report(dir, "-o '" + dir.file("no_dir/plot.png") + "' '" + fixture + "'");
  // Status 1 marks a plot that could not be written, while a table that cannot be read or is
  // refused gives 2.
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(lines_of(unwritable.err).size(), 1u) << unwritable.err;
  EXPECT_NE(unwritable.err.find("cannot write the plot"), std::string::npos) << unwritable.err;
  EXPECT_EQ(unwritable.out.find("plot: "), std::string::npos);
  EXPECT_FALSE(exists(dir.file("no_dir")));
}

const std::string survey_fixture = std::string(RUVIDEZ_SOURCE_DIR) + "/tests/scripts/fixtures/survey.txt";

// The survey fixture (fixtures/survey.txt), by hand:
//   niter 7:   N 16..256, S = 1000, 2000, 8000, 32000, 128000: local slopes
//              1, 2, 2, 2, so they settle from 32 -> 64 on at 2; fit over
//              log2 N = 4..8, log2 S - log2 1000 = 0, 1, 3, 5, 7: Sxx = 10,
//              Sxy = 18, slope 1.8, SSR = 0.4, error sqrt(0.4 / 3 / 10)
//   niter 500: N 10, 40, 80, S = 100, 1600, 12800: slopes log 16 / log 4 = 2
//              and 3, which do not settle; fit 16/7, error sqrt(2/7 / (14/3))
//   niter 3:   one grid, no slope
TEST(HausdorffReport, SurveyTablesOfAnyGridsAndWhereTheirSlopesSettle) {
  scratch_dir dir;
  const auto r = run_report(dir, "-o '" + dir.file("plot.png") + "' '" + survey_fixture + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const struct {
    int niter;
    std::vector<double> local;
    double slope, error;
    const char* settles;
  } expected[] = {
      {7, {1, 2, 2, 2}, 1.8, std::sqrt(0.4 / 30), "settle from N 32 -> 64 on, within their bounds, at 2.0000"},
      {500, {2, 3}, 16.0 / 7, std::sqrt(2.0 / 7 / (14.0 / 3)), "do not settle: from N 10 -> 40 to N 40 -> 80"},
      {3, {}, NAN, NAN, "one grid: no slope"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE("niter " + std::to_string(e.niter));
    const fitted f = section(r.out, e.niter);
    ASSERT_EQ(f.local.size(), e.local.size()) << r.out;
    for (size_t k = 0; k < e.local.size(); ++k) EXPECT_NEAR(f.local[k], e.local[k], 5e-5) << "pair " << k;
    if (!std::isnan(e.slope)) {
      EXPECT_NEAR(f.slope, e.slope, 5e-5);
      EXPECT_NEAR(f.error, e.error, 5e-5);
    }
    const size_t at = r.out.find("niter " + std::to_string(e.niter) + "\n");
    EXPECT_NE(r.out.find(e.settles, at), std::string::npos) << r.out;
  }
  EXPECT_TRUE(is_png(dir.file("plot.png")));

  // Fixture layout: line 1 the survey's first line, rows 2-6, 8-10, 12; empty lines 7, 11, 13.
  const malformed_case survey_cases[] = {
      {"N decreasing in a block", [](auto& t) { std::swap(t[2], t[3]); }, 4, "N increases within a block"},
      {"a block's niter again", [](auto& t) { set_line(t, 12, "7,512,1,1,1"); }, 12, "a second block of niter 7"},
      {"no empty line between blocks", [](auto& t) { t.erase(t.begin() + 6); }, 7, "inside the block of niter 7"},
      {"cut short", [](auto& t) { t.pop_back(); }, 13, "cut short"},
      {"no row", [](auto& t) { t.resize(1); }, 2, "holds no row"},
      {"zero area", [](auto& t) { set_line(t, 9, "500,40,2,0,0"); }, 9, "must be positive"},
      {"negative niter", [](auto& t) { set_line(t, 12, "-1,64,9,2,4096"); }, 12, "must be 0 or more"},
      // Bounds no survey reaches, checked as the rows come: the 10001st row, the 257th grid, the 257th block.
      {"more rows than a survey makes",
       [](auto& t) {
         t.resize(1);
         for (int b = 0; b <= 40; ++b) {
           for (int n = 1; n <= 250; ++n) t.push_back(std::to_string(b) + "," + std::to_string(n) + ",1,1,1");
           t.push_back("");
         }
       },
       10042, "more than 10000 rows"},
      {"more grids than a survey makes",
       [](auto& t) {
         t.resize(1);
         for (int n = 1; n <= 300; ++n) t.push_back("5," + std::to_string(n) + ",1,1,1");
         t.push_back("");
       },
       258, "more than 256 different grids"},
      {"more iteration counts than a survey makes",
       [](auto& t) {
         t.resize(1);
         for (int k = 0; k <= 300; ++k) {
           t.push_back(std::to_string(k) + ",8,1,1,1");
           t.push_back("");
         }
       },
       514, "more than 256 iteration counts"},
  };
  const auto good = lines_of(read_file(survey_fixture));
  ASSERT_EQ(good.size(), 13u);
  for (const auto& c : survey_cases) expect_refused(good, c);
}

// The survey's own table, niter 0 (the sphere) among its blocks: the report reads every block.
TEST(HausdorffReport, ReadsWhatTheSurveyPrintsNiterZeroIncluded) {
  RUVIDEZ_REQUIRE_DEVICE();  // the survey computes its rows
  scratch_dir dir;
  const auto survey =
      ruvidez_test::run_capturing(ruvidez_test::program("ruvidez_survey") + " --niter 0,4 --n 8,16 --csv '" +
                                  dir.file("survey.csv") + "' > '" + dir.file("survey.txt") + "'");
  ASSERT_EQ(survey.status, 0) << survey.err;
  const auto r = run_report(dir, "-o '" + dir.file("plot.png") + "' '" + dir.file("survey.txt") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int niter : {0, 4}) EXPECT_EQ(section(r.out, niter).local.size(), 1u) << "niter " << niter << "\n" << r.out;
  // A sphere's area on a grid: the local slope of a smooth surface is near 2.
  EXPECT_NEAR(section(r.out, 0).local[0], 2.0, 0.2) << r.out;
  EXPECT_TRUE(is_png(dir.file("plot.png")));

  // Its CSV, read itself or beside the table: the same area slopes, and the box count beside them.
  for (const std::string& args : {"'" + dir.file("survey.csv") + "'",
                                  "--csv '" + dir.file("survey.csv") + "' '" + dir.file("survey.txt") + "'"}) {
    SCOPED_TRACE(args);
    const auto c = run_report(dir, "-o '" + dir.file("plot2.png") + "' " + args);
    ASSERT_EQ(c.status, 0) << c.err;
    for (int niter : {0, 4}) {
      EXPECT_NEAR(section(c.out, niter).local[0], section(r.out, niter).local[0], 5e-5) << c.out;
      EXPECT_NE(c.out.find("D (box count, niter " + std::to_string(niter) + "): local slope "), std::string::npos);
    }
    EXPECT_NE(c.out.find("   box "), std::string::npos) << c.out;
  }
}

// The PNG's width (its IHDR), to tell a plot of two panels from one.
long png_width(const std::string& path) {
  const std::string png = read_file(path);
  if (png.size() < 24) return -1;
  return (static_cast<unsigned char>(png[16]) << 24) | (static_cast<unsigned char>(png[17]) << 16) |
         (static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]);
}

// A survey's CSV: comments skipped, the headline first with both
// estimators, the box count beside the area on each slope's line, the model
// fitted where it can be and its failures named; the plot has both panels
// for a CSV and for ruvidez's table alike.
TEST(HausdorffReport, ASurveysCsvGivesTheHeadlineBothEstimatorsAndTheModel) {
  scratch_dir dir;
  const std::string csv_fixture = std::string(RUVIDEZ_SOURCE_DIR) + "/tests/scripts/fixtures/survey.csv";
  const auto r = run_report(dir, "-o '" + dir.file("plot.png") + "' '" + csv_fixture + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 3u);
  // The headline: niter 7's area slope between 256 and 512 is 2.8 - 1.5/sqrt(362.04) = 2.7212,
  // 0.0327 above the one before; its box count is log2 3 at every pair.
  EXPECT_EQ(out[0],
            "D (area, niter 7): local slope 2.721 at 512\u00b3 and still rising by 0.033 a doubling; "
            "D (box count, niter 7): local slope 1.585 at 512\u00b3 and settled within the bounds of its digits");
  EXPECT_EQ(out[1].rfind("D (area, niter 9): local slope 2.000 at 64\u00b3 and settled", 0), 0u) << out[1];
  EXPECT_EQ(out[2].rfind("float against double: not compared", 0), 0u) << out[2];
  const fitted f = section(r.out, 7);
  ASSERT_EQ(f.local.size(), 5u) << r.out;
  const int grids[] = {16, 32, 64, 128, 256, 512};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_NEAR(f.local[k], 2.8 - 1.5 / std::sqrt(std::sqrt(grids[k] * grids[k + 1] * 1.0)), 5e-5) << "pair " << k;
  }
  EXPECT_NE(r.out.find("    N   16 -> 32    2.4847 +- 8.5e-17   box 1.5850 +- 0.0e+00\n"), std::string::npos) << r.out;
  // The model recovers the slopes' own law, and fails on the box count's flat slopes and on three grids.
  const size_t model = r.out.find("model s(N) = D_inf - c*N^(-omega) (area), an assumption");
  ASSERT_NE(model, std::string::npos) << r.out;
  double d_inf = 0, d_err = 0, c = 0, c_err = 0, omega = 0, omega_err = 0;
  ASSERT_EQ(
      std::sscanf(r.out.c_str() + r.out.find("\n    D_inf ", model) + 5,
                  "D_inf %lf +- %lf, c %lf +- %lf, omega %lf +- %lf", &d_inf, &d_err, &c, &c_err, &omega, &omega_err),
      6)
      << r.out;
  EXPECT_NEAR(d_inf, 2.8, 1e-3);
  EXPECT_NEAR(c, 1.5, 1e-2);
  EXPECT_NEAR(omega, 0.5, 1e-2);
  const size_t box_model = r.out.find("(box count), an assumption", model);
  ASSERT_NE(box_model, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(model, box_model - model).find("where it fails"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("where it fails: the increments between slopes", box_model), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(area): not fitted, 2 local slopes are too few"), std::string::npos) << r.out;
  EXPECT_EQ(png_width(dir.file("plot.png")), 1400);
  // A standard output that takes ASCII only gets N^3 for the grid.
  const auto ascii = run_command("PYTHONIOENCODING=ascii " + std::string(RUVIDEZ_PYTHON) + " '" + RUVIDEZ_SOURCE_DIR +
                                 "/scripts/hausdorff_report' -o '" + dir.file("plot.png") + "' '" + csv_fixture + "'");
  EXPECT_EQ(ascii.status, 0) << ascii.output;
  EXPECT_EQ(ascii.output.rfind("D (area, niter 7): local slope 2.721 at 512^3 and still rising", 0), 0u)
      << ascii.output;

  // ruvidez's table: its plot has the local-slopes panel too.
  const auto t = run_report(dir, "-o '" + dir.file("table.png") + "' '" + fixture + "'");
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(png_width(dir.file("table.png")), 1400);
  EXPECT_NE(t.out.find("D (box count): needs the survey's cut cells"), std::string::npos) << t.out;

  // A precision column: float against double compares the area's slopes of the same grids.
  std::vector<std::string> rows = lines_of(read_file(csv_fixture));
  for (std::string& line : rows) {
    if (line.rfind("niter,", 0) == 0) {
      line += ",precision";
    } else if (line.rfind("7,", 0) == 0) {
      line += ",float";
    } else if (line.rfind("9,", 0) == 0) {
      line = "7" + line.substr(1) + ",double";  // niter 7 in double: S 4^k, slopes 2
    }
  }
  write_lines(dir.file("both.csv"), rows);
  const auto both = run_report(dir, "-o '" + dir.file("both.png") + "' '" + dir.file("both.csv") + "'");
  ASSERT_EQ(both.status, 0) << both.err;
  // Largest at 32 -> 64: 2.5770 - 2.
  EXPECT_NE(both.out.find("float against double: the area's local slopes agree within 0.5770 (largest at niter 7, "
                          "N 32 -> 64)"),
            std::string::npos)
      << both.out;
}

// Survey CSVs given together: a larger grid run on its own, or double-precision rows, join the first
// file's rows, so the report reads as it would one CSV of all of them; a grid that two files hold with
// different values is refused.
TEST(HausdorffReport, SurveyCsvsGivenTogetherJoinAndMustAgree) {
  scratch_dir dir;
  const std::string csv_fixture = std::string(RUVIDEZ_SOURCE_DIR) + "/tests/scripts/fixtures/survey.csv";
  const auto whole = run_report(dir, "-o '" + dir.file("whole.png") + "' '" + csv_fixture + "'");
  ASSERT_EQ(whole.status, 0) << whole.err;
  // small.csv: everything but niter 7's 256 and 512; large.csv: those two, the 128 they share, and niter 7's
  // 16 and 32 in double precision.
  std::vector<std::string> small, large;
  for (const std::string& line : lines_of(read_file(csv_fixture))) {
    if (line.rfind("#", 0) == 0) continue;
    const bool header = line.rfind("niter,", 0) == 0;
    const bool big = line.rfind("7,256,", 0) == 0 || line.rfind("7,512,", 0) == 0;
    if (header || !big) small.push_back(line);
    if (header) large.push_back(line + ",precision");
    if (big || line.rfind("7,128,", 0) == 0) large.push_back(line + ",float");
    if (line.rfind("9,16,", 0) == 0 || line.rfind("9,32,", 0) == 0) large.push_back("7" + line.substr(1) + ",double");
  }
  write_lines(dir.file("small.csv"), small);
  write_lines(dir.file("large.csv"), large);
  const auto joined = run_report(
      dir, "-o '" + dir.file("joined.png") + "' '" + dir.file("small.csv") + "' --csv '" + dir.file("large.csv") + "'");
  ASSERT_EQ(joined.status, 0) << joined.err;
  const auto whole_lines = lines_of(whole.out), joined_lines = lines_of(joined.out);
  ASSERT_GE(joined_lines.size(), 3u);
  EXPECT_EQ(joined_lines[0], whole_lines[0]);  // niter 7 to 512, both estimators
  EXPECT_EQ(joined_lines[1], whole_lines[1]);
  EXPECT_EQ(joined_lines[2].rfind("float against double: the area's local slopes agree within", 0), 0u)
      << joined_lines[2];
  EXPECT_EQ(section(joined.out, 7).local, section(whole.out, 7).local);

  // Double-precision rows alone may come beside the first CSV, whose float rows the report reads; alone they are
  // refused.
  std::vector<std::string> doubles;
  for (const std::string& line : large) {
    if (line.rfind("niter,", 0) == 0 || line.find(",double") != std::string::npos) doubles.push_back(line);
  }
  write_lines(dir.file("doubles.csv"), doubles);
  const auto beside = run_report(dir, "-o '" + dir.file("beside.png") + "' '" + dir.file("small.csv") + "' --csv '" +
                                          dir.file("doubles.csv") + "'");
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_NE(beside.out.find("float against double: the area's local slopes agree within"), std::string::npos)
      << beside.out;
  const auto alone = run_report(dir, "-o '" + dir.file("alone.png") + "' '" + dir.file("doubles.csv") + "'");
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("holds no float-precision row"), std::string::npos) << alone.err;

  // The shared grid with another value: refused, naming the file and the row.
  for (std::string& line : large) {
    if (line.rfind("7,128,", 0) == 0) line.replace(line.find(",208516."), 8, ",208517.");
  }
  write_lines(dir.file("large.csv"), large);
  const auto clash = run_report(
      dir, "-o '" + dir.file("clash.png") + "' '" + dir.file("small.csv") + "' --csv '" + dir.file("large.csv") + "'");
  EXPECT_EQ(clash.status, 2);
  EXPECT_NE(clash.err.find("large.csv: its float row niter 7, N 128 differs"), std::string::npos) << clash.err;
  EXPECT_EQ(clash.err.find('\n'), clash.err.size() - 1) << clash.err;
}

// The committed survey's CSV (docs/results) gives the headline its README quotes.
TEST(HausdorffReport, TheCommittedResultsGiveTheHeadlineTheirReadmeQuotes) {
  scratch_dir dir;
  const std::string results = std::string(RUVIDEZ_SOURCE_DIR) + "/docs/results/";
  const auto r = run_report(dir, "-o '" + dir.file("p.png") + "' '" + results + "survey_niter32_256_n32_512.csv'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string readme = read_file(results + "README.md");
  const size_t quoted = readme.find("```\n", readme.find("Its headline on this run:"));
  ASSERT_NE(quoted, std::string::npos);
  const std::string headline = readme.substr(quoted + 4, readme.find("```", quoted + 4) - quoted - 4);
  EXPECT_EQ(r.out.substr(0, headline.size()), headline);
}

TEST(HausdorffReport, AMalformedCsvNamesTheLine) {
  // Fixture layout: lines 1-3 comments, 4 the header, rows 5-10 (niter 7) and 11-13 (niter 9).
  const malformed_case cases[] = {
      {"no scaled_area column", [](auto& t) { set_line(t, 4, "niter,n,lower_x,cut_cells"); }, 4, "no column"},
      {"a row of too few fields", [](auto& t) { set_line(t, 6, "7,32,1"); }, 6, "fields as in the header"},
      {"N decreasing", [](auto& t) { std::swap(t[5], t[6]); }, 7, "N increases"},
      {"no cut cells", [](auto& t) { t[7] = t[7].substr(0, t[7].rfind(',')) + ",0"; }, 8, "cut_cells must be 1"},
      {"a negative scaled area",
       [](auto& t) {
         set_line(t, 9, "7,128,-1.2,-1.2,-1.2,1.2,1.2,1.2,2,10,standard,1,-5,1,2097152,0.001,0.001,1,1,2700");
       },
       9, "scaled_area must be a positive number"},
      {"a comment after the header", [](auto& t) { set_line(t, 11, "# late"); }, 11, "fields as in the header"},
      {"only comments and the header", [](auto& t) { t.resize(4); }, 5, "holds no row"},
  };
  const auto good = lines_of(read_file(std::string(RUVIDEZ_SOURCE_DIR) + "/tests/scripts/fixtures/survey.csv"));
  ASSERT_EQ(good.size(), 13u);
  for (const auto& c : cases) expect_refused(good, c);
  // --csv takes a survey's CSV, not a table.
  scratch_dir dir;
  const auto r = run_report(dir, "--csv '" + fixture + "' '" + fixture + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--csv takes a survey's CSV"), std::string::npos) << r.err;
}

// A file that is no table is refused at its first line, not read through: a sparse gigabyte of
// zero bytes (one "line"), under a memory limit far below what reading it whole would take.
TEST(HausdorffReport, AHugeFileThatIsNoTableIsRefusedAtItsFirstLine) {
  scratch_dir dir;
  const std::string huge = dir.file("huge.txt");
  std::ofstream(huge).close();
  ASSERT_EQ(truncate(huge.c_str(), 1L << 30), 0);
  const std::string script = std::string(RUVIDEZ_PYTHON) + " '" + RUVIDEZ_SOURCE_DIR + "/scripts/hausdorff_report' ";
  const auto r =
      ruvidez_test::run_capturing("ulimit -v 400000; " + script + "-o '" + dir.file("p.png") + "' '" + huge + "'");
  EXPECT_EQ(r.status, 2);
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find(": line 1: a line of more than"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("p.png")));
}

}  // namespace
