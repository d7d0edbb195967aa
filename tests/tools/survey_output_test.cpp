// Where ruvidez_survey writes, and what it leaves: two outputs that are one
// file (the journal, the CSV, standard output) are refused before any work;
// a reader that goes away ends the run with one line and no temporary file;
// the temporary files a SIGKILL leaves are removed by the next run (only
// those no run holds, and only of that output); a replaced CSV keeps its
// mode; a directory that takes no new files is named as the cause; a
// complete journal on read-only media still gives its table; a huge file
// that is not a journal is refused after its first line. The mounts these
// need are made in a private mount namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"
#include "tools/survey_text.hpp"

namespace {

using ruvidez_test::program;
using ruvidez_test::program_run;
using ruvidez_test::read_file;
using ruvidez_test::run_capturing;
using ruvidez_test::scratch_dir;
using ruvidez_test::without_msec;

const std::string tool = program("ruvidez_survey");
const std::string mesher = program("ruvidez_mesh");

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SurveyOutputs, OutputsThatAreOneFileAreRefusedBeforeAnyWork) {
  scratch_dir dir;
  const std::string plan = "--niter 4 --n 8 ";
  std::filesystem::create_symlink("x", dir.file("to_x"));  // leads to x, which does not exist yet
  struct collision_case {
    std::string command;  // in dir
    const char* says;
  };
  const collision_case cases[] = {
      {tool + " " + plan + "--journal o.txt > o.txt", "--journal 'o.txt' names standard output"},
      {tool + " " + plan + "--journal /proc/self/fd/1 > o.txt", "names standard output"},
      {tool + " " + plan + "--journal x --csv x", "--journal 'x' and --csv 'x' name the same file"},
      {tool + " " + plan + "--journal x --csv ./sub/../x", "name the same file"},
      {tool + " " + plan + "--journal to_x --csv x", "name the same file"},
      {mesher + " --n 8 --format ply --out m.ply --png m.ply > o.txt", "--out 'm.ply' and --png 'm.ply'"},
      {mesher + " --n 8 --out m.stl --png /proc/self/fd/1 > o.txt", "--png '/proc/self/fd/1' names standard output"},
  };
  for (const collision_case& c : cases) {
    SCOPED_TRACE(c.command);
    const program_run r = run_capturing("cd " + dir.path + " && mkdir sub && " + c.command);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(see --help)"), std::string::npos) << r.err;
    // Nothing was computed or written: the redirection's empty file and the link are all there is.
    std::vector<std::string> left = files_in(dir.path);
    left.erase(std::remove(left.begin(), left.end(), "sub"), left.end());
    for (const std::string& name : left) {
      EXPECT_TRUE(name == "to_x" || (name == "o.txt" && read_file(dir.file(name)).empty())) << name;
    }
    std::filesystem::remove_all(dir.file("sub"));
    std::filesystem::remove(dir.file("o.txt"));
  }
}

TEST(SurveyOutputs, AReaderThatGoesAwayEndsTheRunWithOneLineAndNoTemporaryFile) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  // head keeps the first line; the rows come after it has gone.
  for (const char* reader : {"head -n 1", "true"}) {
    SCOPED_TRACE(reader);
    const program_run r =
        run_capturing("cd " + dir.path + " && { timeout 60 " + tool +
                      " --niter 4,8 --n 16..64 --csv c.csv; echo $? > rc; } | " + reader + " > /dev/null");
    EXPECT_EQ(read_file(dir.file("rc")), "1\n") << "141 is a silent death by SIGPIPE: " << r.err;
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("ruvidez_survey: cannot write the table to standard output: Broken pipe"), std::string::npos)
        << r.err;
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"rc"}) << "no CSV and no temporary file";
  }
}

TEST(SurveyOutputs, StaleTemporaryFilesOfTheSameOutputAreRemovedAndNothingElse) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  // A survey killed while it computes leaves its CSV's temporary file; the next one removes it.
  std::string before;  // the temporary file the last killed run left
  for (int kills = 0; kills < 3; ++kills) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string command = "exec " + tool + " --niter 48 --n 128 --csv " + dir.file("t.csv") + " > /dev/null";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Killed once it has removed the last run's file and made its own, however
    // slowly it starts on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::vector<std::string> now = files_in(dir.path);
      if ((now.size() == 1 && now[0] != before) || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = files_in(dir.path);
    ASSERT_EQ(left.size(), 1u) << "one temporary file at most, that of the run just killed";
    EXPECT_EQ(left[0].rfind("t.csv.partial-", 0), 0u) << left[0];
    EXPECT_NE(left[0], before) << "the run before's file is still there";
    before = left[0];
  }

  // Beside it: one that a running survey holds (locked), and names that only look alike.
  write_file(dir.file("t.csv.partial-Held42"), "held");
  const int held = open(dir.file("t.csv.partial-Held42").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (const char* other : {"t.csv.partial-short", "t.csv.partial-abcdefg", "u.csv.partial-Abc123", "t.csv.partial"}) {
    write_file(dir.file(other), "not ours");
  }
  write_file(dir.file("target"), "a link's target");
  std::filesystem::create_symlink(dir.file("target"), dir.file("t.csv.partial-Link01"));
  const program_run r = run_capturing(tool + " --niter 4 --n 8 --csv " + dir.file("t.csv"));
  close(held);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(dir.path), (std::vector<std::string>{"t.csv", "t.csv.partial", "t.csv.partial-Held42",
                                                          "t.csv.partial-Link01", "t.csv.partial-abcdefg",
                                                          "t.csv.partial-short", "target", "u.csv.partial-Abc123"}));
  EXPECT_EQ(read_file(dir.file("t.csv.partial-Held42")), "held");
  EXPECT_EQ(read_file(dir.file("target")), "a link's target");
}

TEST(SurveyOutputs, AReplacedFileKeepsItsModeForBothTools) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const std::string commands[] = {tool + " --niter 4 --n 8 --csv " + dir.file("out"),
                                  mesher + " --n 8 --format ascii --out " + dir.file("out")};
  for (const std::string& command : commands) {
    for (const mode_t mode : {0444, 0600, 0751}) {
      SCOPED_TRACE(command + " over mode " + std::to_string(mode));
      write_file(dir.file("out"), "before");
      ASSERT_EQ(chmod(dir.file("out").c_str(), mode), 0);
      const program_run r = run_capturing(command);
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat st;
      ASSERT_EQ(stat(dir.file("out").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_NE(read_file(dir.file("out")), "before");
    }
  }
}

#define RUVIDEZ_REQUIRE_PRIVATE_MOUNTS()                                                                           \
  do {                                                                                                             \
    if (!ruvidez_test::private_mounts_available()) GTEST_SKIP() << "no private mount namespace here (unshare -m)"; \
  } while (0)

// A procfs of a private mount: its files exist, but the directory takes no new file.
TEST(SurveyOutputs, ADirectoryThatTakesNoNewFilesIsNamedAsTheCause) {
  RUVIDEZ_REQUIRE_PRIVATE_MOUNTS();
  scratch_dir dir;
  std::filesystem::create_directory(dir.file("proc"));
  const program_run r = run_capturing("unshare -m sh -c 'mount -t proc ruvidez_proc " + dir.file("proc") + " && " +
                                      tool + " --niter 4 --n 8 --csv " + dir.file("proc/version") + "'");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(one_line(r.err)) << r.err;
  EXPECT_NE(r.err.find("its directory '" + dir.file("proc") + "' does not take new files"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A read-only bind mount of the journal's folder, in a private mount namespace.
program_run run_with_read_only(const std::string& dir, const std::string& command) {
  return run_capturing("unshare -m sh -c 'mount --bind " + dir + " " + dir + " && mount -o remount,ro,bind " + dir +
                       " " + dir + " && " + command + "'");
}

TEST(SurveyOutputs, ACompleteJournalOnReadOnlyMediaGivesItsTable) {
  RUVIDEZ_REQUIRE_DEVICE();
  RUVIDEZ_REQUIRE_PRIVATE_MOUNTS();
  scratch_dir dir;
  const std::string journal = dir.file("journal");
  const std::string args = " --niter 4,8 --n 8,16 --chunk-planes 4 --journal " + journal;
  const program_run whole = run_capturing(tool + args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string complete = read_file(journal);

  const program_run r = run_with_read_only(dir.path, tool + args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(without_msec(r.out), without_msec(whole.out));

  // Work left (the last record cut short) cannot be recorded there: refused before any work, the file as it was.
  const std::string torn = complete.substr(0, complete.size() - 20);
  write_file(journal, torn);
  const program_run left = run_with_read_only(dir.path, tool + args);
  EXPECT_EQ(left.status, 2) << left.err;
  EXPECT_TRUE(one_line(left.err)) << left.err;
  EXPECT_NE(left.err.find("Read-only file system"), std::string::npos) << left.err;
  EXPECT_NE(left.err.find("work is left to record (1 unit)"), std::string::npos) << left.err;
  EXPECT_EQ(left.out, "");
  EXPECT_EQ(read_file(journal), torn);
}

// A file far larger than any journal, whose first line is not a journal's:
// refused after its first piece, in a data limit far below its size.
TEST(SurveyOutputs, AHugeFileThatIsNotAJournalIsRefusedAfterItsFirstLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a data-size limit cannot hold the address sanitizer's shadow memory";
#endif
  scratch_dir dir;
  const std::string big = dir.file("big");
  struct huge_case {
    const char* what;
    std::string start;  // the file's first bytes, then zeros to 1 GiB
    const char* says;
  };
  const huge_case cases[] = {
      {"no newline at all", "", "not a ruvidez_survey journal"},
      {"another program's text", "some,table\n1,2\n", "not a ruvidez_survey journal"},
  };
  for (const huge_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(big, c.start);
    std::filesystem::resize_file(big, 1ull << 30);  // sparse: no disk used
    const program_run r = run_capturing("ulimit -d 300000; timeout 60 " + tool + " --niter 4 --n 8 --journal " + big);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::filesystem::file_size(big), 1ull << 30);
  }
}

}  // namespace
