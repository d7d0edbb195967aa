// ruvidez_survey: the same table and CSV results (the cut cells too) for any
// thread count and chunk size, in float and in double precision; a
// survey killed (SIGKILL, a real child process) in mid-row and started again
// prints the identical table; a journal cut short or damaged at its end is
// recomputed (a double survey's journal too); a journal of another plan,
// precision or build, of the older format without cut cells, or one in use,
// is refused;
// bad options give one line and status 2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"
#include "tools/survey_text.hpp"

namespace {

using ruvidez_test::csv_fields;
using ruvidez_test::csv_results;
using ruvidez_test::lines_in;
using ruvidez_test::program;
using ruvidez_test::read_file;
using ruvidez_test::run_command;
using ruvidez_test::scratch_dir;
using ruvidez_test::without_msec;

const std::string tool = program("ruvidez_survey");

using tool_run = ruvidez_test::program_run;

tool_run run_survey(const std::string& args, const std::string& prefix = "") {
  return ruvidez_test::run_capturing(prefix + tool + " " + args);
}

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

TEST(SurveyTool, BadOptionsGiveOneLineAndStatusTwo) {
  scratch_dir dir;
  struct bad_case {
    std::string args;
    const char* says;
  };
  const bad_case cases[] = {
      {"--bogus", "--bogus"},
      {"--n 0", "--n '0'"},
      {"--n 16..48", "power of two"},
      {"--n 32,16,32", "twice"},
      {"--n 8,x", "--n '8,x'"},
      {"--n 65536", "32-bit"},
      {"--niter -1", "--niter '-1'"},
      {"--niter 8..12", "power of two"},
      {"--chunk-planes 0", "--chunk-planes '0'"},
      {"--rank-timeout -1", "--rank-timeout '-1'"},
      {"--precision single", "expected float or double"},
      {"--level inf", "--level 'inf'"},
      {"--lower 0,0,0 --upper 1,0,1", "lower corner"},
      {"--lower -3e38,-1,-1 --upper 3e38,1,1", "too large for single precision"},
      {"--n 8 --niter 4 --bailout 1000", "bailout radius must be at most 200"},
      {"--n 8 --lower -1,-1,-1 --upper 1,1e9,1", "within +-2^29"},
      {"--csv -", "standard output"},
      {"--journal", "needs a value"},
      {"--csv " + dir.file("missing/t.csv"), "missing/t.csv"},
      {"positional", "positional"},
  };
  for (const bad_case& c : cases) {
    const tool_run r = run_survey(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(one_line(r.err)) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

// A pass of grid N with c counts at once is reckoned at (N + 1)^2 (28 c + 28
// + 7) bytes and 64 MiB for the program (survey_memory.hpp): at N 128 that is
// 68,157,247 bytes for one count and 68,623,195 for two; in double
// precision (N + 1)^2 (56 + 28 + 7) bytes, as the pass walks one count at a time.
TEST(SurveyTool, AGridLargerThanTheMemoryIsRefusedBeforeAnyWorkAndALimitReadsFewerCounts) {
  struct memory_case {
    std::string args;
    const char* says;
  };
  const memory_case cases[] = {
      // No machine this runs on has 135 GB available.
      {"--niter 4 --n 8,46340", "the grid N 46340 needs about 135.4 GB for a pass, more than the "},
      {"--niter 4 --n 128 --memory 68157246", "the grid N 128 needs about 69 MB for a pass, more than the 69 MB"},
      {"--niter 4 --n 16,1024 --memory 100M", "the grid N 1024 needs about 134 MB"},
      // Double precision: 56 bytes of samples a point, one count at a time.
      {"--niter 4 --n 16,1024 --memory 100M --precision double", "the grid N 1024 needs about 163 MB"},
      {"--niter 4 --n 8 --memory 0", "--memory '0': expected a positive size"},
      {"--niter 4 --n 8 --memory 2X", "--memory '2X'"},
      {"--niter 4 --n 8 --memory inf", "--memory 'inf'"},
  };
  for (const memory_case& c : cases) {
    const tool_run r = run_survey(c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
    EXPECT_TRUE(one_line(r.err)) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
  RUVIDEZ_REQUIRE_DEVICE();
  // Room for one count at a time, or for two: the same table as without a limit.
  const std::string plan = "--niter 2,4,3 --n 128 --chunk-planes 32";
  const tool_run free = run_survey(plan);
  ASSERT_EQ(free.status, 0) << free.err;
  for (const char* memory : {"68157247", "68623195", "1G"}) {
    const tool_run r = run_survey(plan + " --memory " + memory);
    ASSERT_EQ(r.status, 0) << memory << ": " << r.err;
    EXPECT_EQ(without_msec(r.out), without_msec(free.out)) << memory;
  }
}

TEST(SurveyTool, ATableOrCsvThatCannotBeWrittenGivesStatusOne) {
  RUVIDEZ_REQUIRE_DEVICE();
  if (!ruvidez_test::private_mounts_available()) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
  scratch_dir dir;
  for (const std::string redirect : {" > /dev/full", " --csv /dev/full > /dev/null"}) {
    SCOPED_TRACE(redirect);
    const auto r =
        ruvidez_test::run_surveying_private_dev(tool + " --niter 4 --n 8" + redirect + " 2>" + dir.file("err"));
    const std::string err = read_file(dir.file("err"));
    EXPECT_EQ(r.status, 1) << err;
    EXPECT_TRUE(one_line(err)) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(r.out, ruvidez_test::private_dev_untouched);
  }
}

// The table and CSV of one precision; the rows the CSV holds, by its lines.
struct precision_run {
  std::string table;
  std::vector<std::vector<std::string>> rows;
};

TEST(SurveyTool, AnyThreadCountAndChunkSizeGiveTheSameTable) {
  RUVIDEZ_REQUIRE_DEVICE();
  precision_run runs[2];
  for (const int in_double : {0, 1}) {
    SCOPED_TRACE(in_double ? "double" : "float");
    const std::string plan = std::string("--niter 8,16 --n 12,24..48 --lower -1.2,-1.1,-1.3 --upper 1.2,1.3,1.1") +
                             (in_double ? " --precision double" : "");
    scratch_dir dir;
    const tool_run first = run_survey(plan + " --chunk-planes 5 --csv " + dir.file("t.csv"), "RUVIDEZ_HOST_THREADS=1 ");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const std::string want = without_msec(first.out);
    // The first line, then two blocks of three rows, each block ended by an empty line.
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 1 + 2 * 4);
    EXPECT_NE(want.find("\n8,12,"), std::string::npos) << want;
    EXPECT_NE(want.find("\n16,48,"), std::string::npos) << want;
    const std::string want_csv = csv_results(read_file(dir.file("t.csv")));
    for (const char* threads : {"1", "2", "7"}) {
      for (const char* chunking : {"--chunk-planes 3", "--chunk-planes 64", ""}) {
        const tool_run r = run_survey(plan + " " + chunking + " --csv " + dir.file("r.csv"),
                                      std::string("RUVIDEZ_HOST_THREADS=") + threads + " ");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(without_msec(r.out), want) << threads << " threads, " << chunking;
        EXPECT_EQ(csv_results(read_file(dir.file("r.csv"))), want_csv) << threads << " threads, " << chunking;
      }
    }

    // The CSV: a header and the same rows, the area to 17 digits, the cut
    // cells and the precision last (after the columns of earlier versions, in
    // their places).
    std::istringstream csv(read_file(dir.file("t.csv")));
    std::string header, row;
    std::getline(csv, header);
    EXPECT_EQ(header,
              "niter,n,lower_x,lower_y,lower_z,upper_x,upper_y,upper_z,level,bailout,map,area,scaled_area,triangles,"
              "cells,wall_seconds,processor_seconds,threads,processes,cut_cells,precision");
    int rows = 0;
    runs[in_double].table = want;
    while (std::getline(csv, row)) {
      ++rows;
      const std::vector<std::string> f = csv_fields(row);
      runs[in_double].rows.push_back(f);
      EXPECT_EQ(f[ruvidez_test::csv_precision], in_double ? "double" : "float");
      ASSERT_EQ(f.size(), ruvidez_test::csv_columns) << row;
      char printed[64];
      std::snprintf(printed, sizeof printed, "\n%s,%s,%1.6g,", f[0].c_str(), f[1].c_str(), std::stod(f[11]));
      EXPECT_NE(("\n" + want).find(printed), std::string::npos) << row;
      EXPECT_EQ(f[10], "standard");
      EXPECT_EQ(std::stoll(f[14]), std::stoll(f[1]) * std::stoll(f[1]) * std::stoll(f[1]));
      EXPECT_EQ(f[17], "1");
      // Some cells are cut, each by at least one triangle, and not every cell.
      const long long cut = std::stoll(f[ruvidez_test::csv_cut_cells]);
      EXPECT_GT(cut, 0) << row;
      EXPECT_LE(cut, std::stoll(f[13])) << row;
      EXPECT_LT(cut, std::stoll(f[14])) << row;
    }
    EXPECT_EQ(rows, 6);
  }
  // Double precision is its own computation: every row's area differs from
  // the float one in its digits, yet lies near it (the field moves by float
  // noise; the mesh follows), as do its triangles and cut cells.
  ASSERT_EQ(runs[1].rows.size(), runs[0].rows.size());
  for (size_t r = 0; r < runs[0].rows.size(); ++r) {
    const std::vector<std::string>& f = runs[0].rows[r];
    const std::vector<std::string>& d = runs[1].rows[r];
    SCOPED_TRACE(f[0] + "," + f[1]);
    EXPECT_NE(d[11], f[11]);
    EXPECT_NEAR(std::stod(d[11]), std::stod(f[11]), 0.02 * std::stod(f[11]));
    EXPECT_NEAR(std::stod(d[13]), std::stod(f[13]), 0.02 * std::stod(f[13]));
    EXPECT_NEAR(std::stod(d[ruvidez_test::csv_cut_cells]), std::stod(f[ruvidez_test::csv_cut_cells]),
                0.02 * std::stod(f[ruvidez_test::csv_cut_cells]));
  }
  EXPECT_NE(runs[1].table, runs[0].table);
}

// The rows of one grid are computed together, one orbit per sample read at
// every iteration count: each row is the one a survey of its count alone
// prints, for any thread count, with the counts in any order.
TEST(SurveyTool, EveryRowOfASharedGridIsThatOfASeparateRun) {
  RUVIDEZ_REQUIRE_DEVICE();
  const std::string grids = " --n 10,20..40 --lower -1.2,-1.1,-1.3 --upper 1.2,1.3,1.1 --chunk-planes 7";
  const std::string first_line = "# ruvidez_survey: niter,N,msec,area,area/h/h\n";
  std::string separate = first_line;
  for (const char* niter : {"24", "3", "0", "12"}) {
    const tool_run r = run_survey(std::string("--niter ") + niter + grids, "RUVIDEZ_HOST_THREADS=3 ");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.compare(0, first_line.size(), first_line), 0) << r.out;
    separate += without_msec(r.out).substr(first_line.size());
  }
  for (const char* threads : {"1", "2", "7"}) {
    const tool_run shared =
        run_survey("--niter 24,3,0,12" + grids, std::string("RUVIDEZ_HOST_THREADS=") + threads + " ");
    ASSERT_EQ(shared.status, 0) << shared.err;
    EXPECT_EQ(without_msec(shared.out), separate) << threads << " threads";
  }
}

// A survey as a child process (exec'd by the shell, so the pid is the survey's).
pid_t start_survey(const std::string& args, const std::string& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string command = "exec env RUVIDEZ_HOST_THREADS=2 " + tool + " " + args + " >" + out + " 2>/dev/null";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

const std::string kill_plan = "--niter 48,24 --n 16..64 --chunk-planes 2";

TEST(SurveyTool, KilledInMidRowAndResumedGivesTheIdenticalTable) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const tool_run whole = run_survey(kill_plan + " --csv " + dir.file("whole.csv"));
  ASSERT_EQ(whole.status, 0) << whole.err;

  const std::string journal = dir.file("journal");
  const std::string args = kill_plan + " --journal " + journal;
  // Grids of 8, 16 and 32 chunks, each chunk recorded for both iteration
  // counts: kill in the first grid, twice in the second, then in the third.
  size_t killed_at = 0;
  for (size_t records : {4u, 17u, 40u, 70u}) {
    const pid_t pid = start_survey(args, dir.file("out"));
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each run adds at least one record before its kill, however far the run
    // before got on a loaded machine.
    const size_t wanted = std::max<size_t>(1 + records, killed_at + 1);
    while (lines_in(journal) < wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the survey finished before it was killed at " << records << " records";
    EXPECT_GT(lines_in(journal), killed_at);
    killed_at = lines_in(journal);
  }
  const tool_run resumed = run_survey(args + " --csv " + dir.file("resumed.csv"));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(without_msec(resumed.out), without_msec(whole.out));
  // The journal's records carry the cut cells: the resumed rows have the whole run's.
  EXPECT_EQ(csv_results(read_file(dir.file("resumed.csv"))), csv_results(read_file(dir.file("whole.csv"))));

  // Once complete, a run with the journal computes nothing more: the journal does not grow.
  const size_t complete = lines_in(journal);
  EXPECT_EQ(complete, 1u + 2 * (8 + 16 + 32));
  const tool_run again = run_survey(args);
  EXPECT_EQ(without_msec(again.out), without_msec(whole.out));
  EXPECT_EQ(lines_in(journal), complete);
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SurveyTool, AJournalCutShortOrDamagedAtItsEndIsRecomputed) {
  RUVIDEZ_REQUIRE_DEVICE();
  // A double survey's records hold the longer exact sum of double areas.
  for (const char* precision : {"float", "double"}) {
    SCOPED_TRACE(precision);
    scratch_dir dir;
    const std::string journal = dir.file("journal");
    const std::string args =
        std::string("--niter 8 --n 16,32 --chunk-planes 4 --precision ") + precision + " --journal " + journal;
    const tool_run whole = run_survey(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string complete = read_file(journal);
    const size_t area_at = complete.find(" area=") + 6;
    EXPECT_EQ(complete.find(' ', area_at) - area_at, std::string(precision) == "double" ? 552u : 96u);
    const size_t last = complete.rfind('\n', complete.size() - 2) + 1;  // start of the last record
    // Every record ends in the CRC-32 of the rest of its line, as zlib computes it.
    const auto crcs = run_command(std::string(RUVIDEZ_PYTHON) +
                                  " -c \"import sys, zlib\n"
                                  "for line in open(sys.argv[1]):\n"
                                  "    body, crc = line.rstrip('\\n').rsplit(' crc=', 1)\n"
                                  "    print(crc == '%08x' % zlib.crc32(body.encode()))\" " +
                                  journal);
    std::string all_true;
    for (int k = 0; k < 1 + 4 + 8; ++k) all_true += "True\n";
    EXPECT_EQ(crcs.output, all_true);

    struct damage_case {
      const char* what;
      std::string text;
    };
    std::string flipped = complete;
    flipped[last + 60] ^= 0x01;
    const damage_case cases[] = {
        {"cut inside the last record", complete.substr(0, complete.size() - 30)},
        {"cut before the last newline", complete.substr(0, complete.size() - 1)},
        {"a bit flipped in the last record", flipped},
        {"cut inside the first record", complete.substr(0, 20)},
    };
    for (const damage_case& c : cases) {
      write_file(journal, c.text);
      const tool_run r = run_survey(args);
      ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(without_msec(r.out), without_msec(whole.out)) << c.what;
      // The damaged record was replaced by a sound one: the journal's records are those of a whole run.
      const std::string now = read_file(journal);
      EXPECT_EQ(lines_in(journal), 1u + 4 + 8) << c.what;
      EXPECT_EQ(now.substr(0, now.find('\n')), complete.substr(0, complete.find('\n'))) << c.what;
    }

    // Damage before the last record is not what a crash leaves: refused, the file untouched.
    std::string middle = complete;
    middle[complete.find('\n') + 40] ^= 0x01;
    write_file(journal, middle);
    const tool_run r = run_survey(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(journal), middle);
  }
}

TEST(SurveyTool, RefusesAJournalOfAnotherPlanOrBuildOrInUse) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const std::string journal = dir.file("journal");
  const std::string plan = "--niter 8 --n 16 --journal " + journal;
  ASSERT_EQ(run_survey(plan).status, 0);
  const std::string recorded = read_file(journal);

  // Another build: the same program with one more byte at the end of its file.
  const std::string other = dir.file("ruvidez_survey");
  std::filesystem::copy_file(tool, other);
  std::ofstream(other, std::ios::app | std::ios::binary) << '\0';
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);

  write_file(dir.file("notes.txt"), "not a journal\n");
  // The same journal in the older format: version 1, records without cut
  // cells, each line with its own checksum (as zlib computes it).
  const std::string old = dir.file("old-journal");
  const auto made =
      run_command(std::string(RUVIDEZ_PYTHON) +
                  " -c \"import re, sys, zlib\n"
                  "out = open(sys.argv[2], 'w')\n"
                  "for line in open(sys.argv[1]):\n"
                  "    body = line.rstrip('\\n').rsplit(' crc=', 1)[0]\n"
                  "    body = re.sub(' cut_cells=[0-9]+', '', body.replace(' journal 2 ', ' journal 1 '))\n"
                  "    out.write('%s crc=%08x\\n' % (body, zlib.crc32(body.encode())))\" " +
                  journal + " " + old);
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_NE(read_file(old).find(" journal 1 build="), std::string::npos) << read_file(old);
  struct refusal_case {
    std::string command;
    std::string file;
    const char* says;
  };
  const refusal_case cases[] = {
      {tool + " --niter 9 --n 16 --journal " + journal, journal, "another plan"},
      {tool + " --niter 8 --n 16 --chunk-planes 8 --journal " + journal, journal, "another plan"},
      {tool + " --niter 8 --n 16 --fast-power --journal " + journal, journal, "another plan"},
      {tool + " --niter 8 --n 16 --precision double --journal " + journal, journal, "another plan"},
      {other + " " + plan, journal, "another build"},
      {tool + " --niter 8 --n 16 --journal " + dir.file("notes.txt"), dir.file("notes.txt"), "not a ruvidez_survey"},
      {tool + " --niter 8 --n 16 --journal " + old, old, "older format (journal 1"},
  };
  for (const refusal_case& c : cases) {
    const std::string before = read_file(c.file);
    const auto r = run_command(c.command + " 2>" + dir.file("err"));
    const std::string err = read_file(dir.file("err"));
    EXPECT_EQ(r.status, 2) << c.command;
    EXPECT_TRUE(one_line(err)) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(r.output, "") << c.command;
    EXPECT_EQ(read_file(c.file), before) << c.command;
  }

  // A journal another process holds.
  const int fd = open(journal.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const tool_run busy = run_survey(plan);
  close(fd);
  EXPECT_EQ(busy.status, 2);
  EXPECT_NE(busy.err.find("in use"), std::string::npos) << busy.err;
  EXPECT_EQ(read_file(journal), recorded);
}

}  // namespace
