// The survey and the mesh tool under a real mpirun on this machine
// (--oversubscribe, loopback): 1, 2 and 4 ranks print the single process's
// table and write its binary STL byte for byte, also through a link and to
// standard output; mpirun stopped and a rank killed (SIGKILL, a real process
// of the job) leave a journal that a run of another number of ranks resumes
// to the identical table; the ranks divide the machine's threads; a rank
// that cannot allocate is named in one line, with status 1 and no row
// missing a chunk, and a mesh with such a rank, or a stopped one, leaves no
// file; a bad option on any rank ends the job with one line. Skipped in a
// build without MPI.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

using ruvidez_test::lines_in;
using ruvidez_test::program;
using ruvidez_test::read_file;
using ruvidez_test::scratch_dir;
using ruvidez_test::without_msec;
using tool_run = ruvidez_test::program_run;

const std::string survey = program("ruvidez_survey");
const std::string mesher = program("ruvidez_mesh");

#if defined(RUVIDEZ_MPIEXEC)
#define RUVIDEZ_REQUIRE_MPI() RUVIDEZ_REQUIRE_DEVICE()
// mpirun on loopback, every rank with one host thread unless `threads` says
// otherwise (the launched processes inherit mpirun's environment); as root it
// must be told that root may run the job. A rank's death or a stopped mpirun
// ends the job's processes at once (no second's grace between the signals).
std::string mpirun(int ranks, const std::string& threads = "RUVIDEZ_HOST_THREADS=1",
                   const std::string& binding = "none") {
  const std::string root = geteuid() == 0 ? "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 " : "";
  return "env -u RUVIDEZ_HOST_THREADS " + root + threads + " " + RUVIDEZ_MPIEXEC + " --oversubscribe --bind-to " +
         binding +
         " --mca btl self,vader,tcp --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo"
         " --mca odls_base_sigkill_timeout 0 -np " +
         std::to_string(ranks) + " ";
}
#else
#define RUVIDEZ_REQUIRE_MPI() GTEST_SKIP() << "this build has no MPI"
std::string mpirun(int, const std::string& = "", const std::string& = "") { return ""; }
#endif

using ruvidez_test::csv_fields;
using ruvidez_test::csv_results;

// Field `column` of the CSV's last row.
std::string last_row_field(const std::string& csv, size_t column) {
  std::istringstream in(csv);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  const std::vector<std::string> f = csv_fields(last);
  return column < f.size() ? f[column] : "missing";
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string plan = "--niter 8,16 --n 12,24..48 --lower -1.2,-1.1,-1.3 --upper 1.2,1.3,1.1 --chunk-planes 5";

TEST(SurveyAcrossRanks, AnyNumberOfRanksPrintsTheSingleProcessTable) {
  RUVIDEZ_REQUIRE_MPI();
  // A double survey's ranks send rank 0 the longer exact sums of double areas.
  struct precision_case {
    const char* precision;
    std::vector<int> ranks;
  };
  const precision_case cases[] = {{"float", {1, 2, 4}}, {"double", {1, 3}}};
  for (const precision_case& c : cases) {
    SCOPED_TRACE(c.precision);
    scratch_dir dir;
    const std::string args = plan + " --precision " + c.precision;
    const tool_run one = ruvidez_test::run_capturing(survey + " " + args + " --csv " + dir.file("one.csv"));
    ASSERT_EQ(one.status, 0) << one.err;
    std::vector<std::string> written = {"one.csv"};
    for (const int ranks : c.ranks) {
      SCOPED_TRACE(std::to_string(ranks) + " ranks");
      const std::string name = "r" + std::to_string(ranks) + ".csv";
      const tool_run r = ruvidez_test::run_capturing(mpirun(ranks) + survey + " " + args + " --csv " + dir.file(name));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(without_msec(r.out), without_msec(one.out));
      EXPECT_EQ(csv_results(read_file(dir.file(name))), csv_results(read_file(dir.file("one.csv"))));
      EXPECT_EQ(last_row_field(read_file(dir.file(name)), ruvidez_test::csv_processes), std::to_string(ranks));
      EXPECT_EQ(last_row_field(read_file(dir.file(name)), ruvidez_test::csv_precision), c.precision);
      written.push_back(name);
    }
    // Only rank 0 writes: the CSVs and nothing else.
    EXPECT_EQ(files_in(dir.path), written);
  }
}

// The threads of `ranks` ranks on this machine, each on `usable` processors:
// the hardware threads divided, the first ranks taking the remainder, at
// most `usable` and at least one each.
int shared_threads(int ranks, int usable) {
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int sum = 0;
  for (int r = 0; r < ranks; ++r) {
    sum += std::max(1, std::min(usable, hardware / ranks + (r < hardware % ranks ? 1 : 0)));
  }
  return sum;
}

TEST(SurveyAcrossRanks, RanksShareTheMachinesThreadsUnlessToldOrBound) {
  RUVIDEZ_REQUIRE_MPI();
  scratch_dir dir;
  cpu_set_t mask;  // unbound ranks run where this process may
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  struct threads_case {
    std::string threads;
    std::string binding;
    int ranks;
    int want;  // host threads of every rank together
  };
  const threads_case cases[] = {
      {"", "none", 3, shared_threads(3, CPU_COUNT(&mask))},
      {"", "core", 2, 2},  // each rank bound to one core runs one thread
      {"RUVIDEZ_HOST_THREADS=3", "none", 2, 6},
  };
  for (const threads_case& c : cases) {
    SCOPED_TRACE(c.threads + " bound to " + c.binding);
    const std::string csv = dir.file("t.csv");
    const tool_run r =
        ruvidez_test::run_capturing(mpirun(c.ranks, c.threads, c.binding) + survey + " --niter 1 --n 8 --csv " + csv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_row_field(read_file(csv), ruvidez_test::csv_threads), std::to_string(c.want));
    EXPECT_EQ(last_row_field(read_file(csv), ruvidez_test::csv_processes), std::to_string(c.ranks));
  }
}

// The job's processes below mpirun (its children, and theirs).
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream children(read_file(task.path().string() + "/children"));
    for (pid_t child; children >> child;) {
      found.push_back(child);
      for (pid_t below : descendants(child)) found.push_back(below);
    }
  }
  return found;
}

// The pid of the job's rank `rank`, as its environment names it; 0 if none yet.
pid_t rank_process(pid_t launcher, int rank) {
  const std::string want = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  for (pid_t p : descendants(launcher)) {
    const std::string env = read_file("/proc/" + std::to_string(p) + "/environ");
    std::istringstream vars(env);
    for (std::string v; std::getline(vars, v, '\0');) {
      if (v == want) return p;
    }
  }
  return 0;
}

// Runs command (variables first, as env takes them) through exec, so the pid is the command's (mpirun's).
pid_t start(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec env " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void wait_for_records(const std::string& journal, size_t records) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_in(journal) < 1 + records && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(SurveyAcrossRanks, AStoppedMpirunOrAKilledRankLeavesAJournalAnotherNumberOfRanksResumes) {
  RUVIDEZ_REQUIRE_MPI();
  const std::string kill_plan = "--niter 32,24 --n 128 --chunk-planes 1";  // 2 rows sharing 128 chunks
  const size_t records = 256;
  scratch_dir dir;
  const tool_run whole = ruvidez_test::run_capturing(survey + " " + kill_plan);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string journal = dir.file("journal");
  const std::string args = kill_plan + " --journal " + journal + " >" + dir.file("out") + " 2>/dev/null";

  // Two ranks, mpirun stopped early.
  pid_t job = start(mpirun(2) + survey + " " + args);
  wait_for_records(journal, 16);
  kill(job, SIGTERM);
  int status = 0;
  waitpid(job, &status, 0);
  const size_t after_stop = lines_in(journal);
  EXPECT_LT(after_stop, 1 + records / 2) << "the job did half its work before mpirun was stopped";

  // Four ranks, one of them (not rank 0) killed past the middle: the chunk
  // it holds never comes back, so neither row can be finished.
  job = start(mpirun(4) + survey + " " + args);
  wait_for_records(journal, records / 2 + 8);
  const pid_t victim = rank_process(job, 2);
  ASSERT_GT(victim, 0);
  kill(victim, SIGKILL);
  waitpid(job, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job ended well with a rank killed";
  const size_t after_kill = lines_in(journal);
  EXPECT_GT(after_kill, 1 + records / 2);
  EXPECT_LT(after_kill, 1 + records);
  const std::string printed = read_file(dir.file("out"));
  EXPECT_EQ(printed.find("\n32,128,"), std::string::npos) << "a row missing a chunk was printed";
  EXPECT_EQ(printed.find("\n24,128,"), std::string::npos) << "a row missing a chunk was printed";

  // Three ranks finish it; a single process then finds it complete.
  const tool_run resumed = ruvidez_test::run_capturing(mpirun(3) + survey + " " + kill_plan + " --journal " + journal);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(without_msec(resumed.out), without_msec(whole.out));
  EXPECT_EQ(lines_in(journal), 1 + records);
  const tool_run again = ruvidez_test::run_capturing(survey + " " + kill_plan + " --journal " + journal);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(without_msec(again.out), without_msec(whole.out));
  EXPECT_EQ(lines_in(journal), 1 + records);
}

// Rank 0 as usual, rank 1 with a data limit of 50 MB (enough to start).
std::string with_starved_rank_1(const std::string& program_and_args) {
  return mpirun(1) + program_and_args + " : -np 1 sh -c 'ulimit -d 50000; exec " + program_and_args + "'";
}

TEST(SurveyAcrossRanks, ARankThatCannotAllocateIsNamedAndNoRowMissesAChunk) {
  RUVIDEZ_REQUIRE_MPI();
  scratch_dir dir;
  const std::string journal = dir.file("journal");
  const tool_run r = ruvidez_test::run_capturing(
      with_starved_rank_1(survey + " --niter 0 --n 16,2048 --chunk-planes 1 --journal " + journal));
  EXPECT_EQ(r.status, 1) << r.err;
  // The N = 16 row, complete, and nothing of the row with the failed chunk.
  EXPECT_NE(r.out.find("\n0,16,"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n0,2048,"), std::string::npos) << r.out;
  // One line of ours (mpirun adds its own notice after it).
  const std::string ours = r.err.substr(0, r.err.find('\n') + 1);
  EXPECT_EQ(ours.rfind("ruvidez_survey: rank 1: N 2048, niter 0, planes ", 0), 0u) << r.err;
  EXPECT_NE(ours.find("cannot allocate"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') - std::count(ours.begin(), ours.end(), '\n'),
            std::count(r.err.begin(), r.err.end(), '\n') - 1);
  EXPECT_EQ(r.err.find("ruvidez_survey:", ours.size()), std::string::npos) << r.err;
  // The journal holds whole records that the next run accepts.
  const tool_run check = ruvidez_test::run_capturing(survey + " --niter 0 --n 16 --journal " + journal);
  EXPECT_EQ(check.status, 2) << "a journal of another plan is refused, not taken as damaged: " << check.err;
  EXPECT_NE(check.err.find("another plan"), std::string::npos) << check.err;
}

TEST(SurveyAcrossRanks, ARankGivenOtherOptionsIsRefusedBeforeAnyWork) {
  RUVIDEZ_REQUIRE_MPI();
  scratch_dir dir;
  const std::string journal = dir.file("journal");
  const tool_run r = ruvidez_test::run_capturing(mpirun(1) + survey + " --niter 1 --n 8 --journal " + journal +
                                                 " : -np 1 " + survey + " --niter 2 --n 8 --journal " + journal);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind("ruvidez_survey: rank 1 was given another plan", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(files_in(dir.path).empty());
}

// A rank with a bad option ends the whole job with rank 0's one line naming
// that rank (the other ranks would otherwise wait in the census for ever).
TEST(ToolsAcrossRanks, ABadOptionOnAnyRankEndsTheJobWithOneLine) {
  RUVIDEZ_REQUIRE_MPI();
  scratch_dir dir;
  struct bad_rank_case {
    std::string good;  // the program and options of the good ranks
    std::string bad;   // of the bad rank
    bool bad_is_rank_0;
    std::string line;  // how our one line starts
  };
  const std::string survey_plan = survey + " --niter 8,64 --n 32..128";
  const std::string mesh_grid = mesher + " --n 32 --format binary --out " + dir.file("m.stl");
  const bad_rank_case cases[] = {
      {survey_plan, survey + " --n 0", false, "ruvidez_survey: rank 1: --n '0': "},
      {survey_plan, survey + " --bogus", true, "ruvidez_survey: unknown option '--bogus' (see --help)"},
      {mesh_grid, mesher + " --n 0", false, "ruvidez_mesh: rank 1: --n '0': "},
  };
  for (const bad_rank_case& c : cases) {
    SCOPED_TRACE(c.bad);
    const std::string job = c.bad_is_rank_0 ? c.bad + " : -np 2 " + c.good : c.good + " : -np 2 " + c.bad;
    const tool_run r = ruvidez_test::run_capturing("timeout 60 " + mpirun(1) + job);
    EXPECT_EQ(r.status, 2) << "124 means the job hung: " << r.err;
    EXPECT_EQ(r.out, "");
    const std::string ours = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_EQ(ours.rfind(c.line, 0), 0u) << r.err;
    EXPECT_NE(ours.find("(see --help)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ruvidez_", ours.size()), std::string::npos) << "one line of ours: " << r.err;
    EXPECT_TRUE(files_in(dir.path).empty());
  }
}

// A job writes the single process's clean indexed mesh, the same bytes
// whatever the number of ranks: 37 planes cut into 1, 2, 4 and 7 slabs.
TEST(MeshAcrossRanks, AnyNumberOfRanksWritesTheSingleProcessBinaryStl) {
  RUVIDEZ_REQUIRE_MPI();
  scratch_dir dir;
  const std::string grid = " --n 40 --nz 37 --niter 8 --format binary --out ";
  const tool_run one = ruvidez_test::run_capturing(mesher + grid + dir.file("one.stl"));
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string want = read_file(dir.file("one.stl"));
  ASSERT_GT(want.size(), 84u + 50u * 1000u);
  // The single process also prints the vertices; the ranks print the triangles and the area.
  const std::string triangles = one.out.substr(one.out.find("triangles "));
  for (const int ranks : {1, 2, 4, 7}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    const std::string path = dir.file("r" + std::to_string(ranks) + ".stl");
    const tool_run r = ruvidez_test::run_capturing(mpirun(ranks) + mesher + grid + path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(path) == want) << "the file differs from the one rank's";
    EXPECT_EQ(r.out, triangles);
  }
  // Paths that are not regular files are written directly, as by one process: a link (never replaced) and standard
  // output.
  std::ofstream(dir.file("linked.stl")).close();
  std::filesystem::create_symlink(dir.file("linked.stl"), dir.file("link"));
  const tool_run linked = ruvidez_test::run_capturing(mpirun(2) + mesher + grid + dir.file("link"));
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(read_file(dir.file("linked.stl")) == want) << "the file the link leads to differs";
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  const tool_run piped = ruvidez_test::run_capturing(mpirun(2) + mesher + grid + "-");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == want) << "standard output differs from the file";
  EXPECT_EQ(piped.err, triangles);
  EXPECT_EQ(files_in(dir.path),
            (std::vector<std::string>{"link", "linked.stl", "one.stl", "r1.stl", "r2.stl", "r4.stl", "r7.stl"}));
}

// The ranks spill their facets beside the file and copy them to their places
// from the last block, cutting the spills short as they go: a disk with room
// for the mesh and a block a rank is enough (the spills and the whole file at
// once would not fit), and a disk too small for the mesh fails in one line and
// leaves nothing. Each disk is a tmpfs of its size in a private mount namespace.
TEST(MeshAcrossRanks, TheRanksNeedDiskRoomForTheMeshOnceAndAFullDiskLeavesNothing) {
  RUVIDEZ_REQUIRE_MPI();
  scratch_dir dir;
  const std::string disk = dir.file("disk");
  std::filesystem::create_directory(disk);
  if (ruvidez_test::run_capturing("unshare -m mount -t tmpfs none " + disk).status != 0)
    GTEST_SKIP() << "no private mount namespace with a tmpfs of its own here";
  const std::string grid = " --n 64 --niter 32 --format binary --out ";
  const tool_run one = ruvidez_test::run_capturing(mesher + grid + dir.file("one.stl"));
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string want = read_file(dir.file("one.stl"));
  ASSERT_GT(want.size(), 18u << 20) << "the disk sizes below are made for a mesh of 18 to 19 MiB";
  struct disk_case {
    const char* size;  // of the tmpfs
    int status;
    const char* says;  // how our one line ends, for a failure
  };
  const disk_case cases[] = {
      {"27m", 0, ""},  // 18 MiB of mesh, two ranks' spills of 9 MiB each, blocks of 3.1 MiB: 37 MiB in all at once
      {"2m", 1, "writing the mesh with MPI-IO failed; nothing written\n"},
  };
  for (const disk_case& c : cases) {
    SCOPED_TRACE(std::string("a disk of ") + c.size);
    const std::string job = "mount -t tmpfs -o size=" + std::string(c.size) + " none " + disk + " && " + mpirun(2) +
                            mesher + grid + disk + "/m.stl; echo status $?; ls -A " + disk + "; cat " + disk +
                            "/m.stl >" + dir.file("copy.stl") + " 2>/dev/null";
    const tool_run r = ruvidez_test::run_capturing("unshare -m sh -c '" + job + "'");
    const size_t at = r.out.find("status ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    const std::string listed = r.out.substr(r.out.find('\n', at) + 1);
    EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) - at), "status " + std::to_string(c.status)) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(listed, "m.stl\n") << "the spills are unnamed: nothing but the mesh is left";
      EXPECT_TRUE(read_file(dir.file("copy.stl")) == want) << "the file differs from the one rank's";
    } else {
      EXPECT_EQ(listed, "") << "a failed job leaves nothing on the disk";
      // Our one line; mpirun may add lines of its own around it on a loaded machine.
      const size_t line = r.err.find("ruvidez_mesh: rank ");
      ASSERT_NE(line, std::string::npos) << "'" << r.err << "'";
      const std::string ours = r.err.substr(line, r.err.find('\n', line) + 1 - line);
      EXPECT_NE(ours.find(c.says), std::string::npos) << "'" << r.err << "'";
    }
    std::filesystem::remove(dir.file("copy.stl"));
  }
}

TEST(MeshAcrossRanks, ARankThatFailsARefusedOutputOrAStoppedJobLeavesNoFile) {
  RUVIDEZ_REQUIRE_MPI();
  scratch_dir dir;
  const std::string path = dir.file("m.stl");
  // A slab across the sphere: about 20 triangles a cell, 94 MB of them for rank 1, more than its limit; its planes
  // are small, and it writes them as it makes them, so the job writes the single process's file.
  const std::string thin_slab =
      " --nx 1 --ny 512 --nz 512 --niter 0 --lower 1.99,-0.1,-0.1 --upper 2.01,0.1,0.1 --format binary --out ";
  const tool_run alone = ruvidez_test::run_capturing(mesher + thin_slab + dir.file("alone.stl"));
  ASSERT_EQ(alone.status, 0) << alone.err;
  const tool_run streamed = ruvidez_test::run_capturing(with_starved_rank_1(mesher + thin_slab + path));
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_TRUE(read_file(path) == read_file(dir.file("alone.stl"))) << "the file differs from the one rank's";
  std::filesystem::remove(path);
  std::filesystem::remove(dir.file("alone.stl"));
  // Planes of a million cells: a plane's samples and numbers are more than rank 1's limit.
  const std::string wide_planes = " --nx 1024 --ny 1024 --nz 2 --niter 0 --format binary --out ";
  const tool_run starved = ruvidez_test::run_capturing(with_starved_rank_1(mesher + wide_planes + path));
  EXPECT_EQ(starved.status, 1) << starved.err;
  EXPECT_EQ(starved.err.rfind("ruvidez_mesh: rank 1: the mesh part failed: ", 0), 0u) << starved.err;
  EXPECT_NE(starved.err.find("; nothing written\n"), std::string::npos) << starved.err;
  EXPECT_TRUE(files_in(dir.path).empty());

  const tool_run other = ruvidez_test::run_capturing(mpirun(1) + mesher + " --n 8 --format binary --out " + path +
                                                     " : -np 1 " + mesher + " --n 9 --format binary --out " + path);
  EXPECT_EQ(other.status, 2) << other.err;
  EXPECT_EQ(other.err.rfind("ruvidez_mesh: rank 1 was given another grid than rank 0", 0), 0u) << other.err;
  EXPECT_TRUE(files_in(dir.path).empty());

  struct refused_case {
    std::string args;
    const char* says;
  };
  const refused_case cases[] = {
      {" --n 8 --format ascii --out " + path, "only --format binary"},
      {" --n 8 --format binary --out " + dir.file("missing/m.stl"), "missing/m.stl"},
  };
  for (const refused_case& c : cases) {
    const tool_run r = ruvidez_test::run_capturing(mpirun(2) + mesher + c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(files_in(dir.path).empty()) << c.args;
  }

  // mpirun stopped while the ranks compute, once the ranks' file is open: the path never appears.
  const pid_t job =
      start(mpirun(2) + mesher + " --n 128 --niter 16 --format binary --out " + path + " >/dev/null 2>&1");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (files_in(dir.path).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(job, SIGTERM);
  int status = 0;
  waitpid(job, &status, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const std::string& name : files_in(dir.path)) EXPECT_NE(name.find(".partial-"), std::string::npos) << name;
}

}  // namespace
