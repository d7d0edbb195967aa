// The library's message sink: a sink set by the program gets every line's
// bytes, long ones whole, in order; the previous sink comes back when it is
// restored; a program's default lines reach standard output unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "levelset/grid.hpp"
#include "support/test_support.hpp"
#include "util/messages.hpp"

namespace {

using ruvidez::util::message_sink;
using ruvidez::util::print_message;
using ruvidez::util::set_message_sink;

struct taken {
  std::vector<std::string> messages;
};

message_sink taking(taken* into) {
  message_sink s;
  s.write = [](void* self, const char* text, size_t length) {
    static_cast<taken*>(self)->messages.emplace_back(text, length);
  };
  s.context = into;
  return s;
}

TEST(MessageSink, TakesEachMessageWholeAndGivesBackThePrevious) {
  taken outer, inner;
  const message_sink before = set_message_sink(taking(&outer));
  const std::string long_text(5000, 'x');  // past the formatter's own buffer
  print_message("pass %s: %d of %ld\n", "area", 3, 7L);
  const message_sink mine = set_message_sink(taking(&inner));
  EXPECT_EQ(mine.context, &outer);
  print_message("%s|%c\n", long_text.c_str(), 'y');
  set_message_sink(mine);
  print_message("%s", "");  // an empty message is passed on as it is
  print_message("tail\n");
  set_message_sink(before);
  ASSERT_EQ(outer.messages, (std::vector<std::string>{"pass area: 3 of 7\n", "", "tail\n"}));
  ASSERT_EQ(inner.messages, (std::vector<std::string>{long_text + "|y\n"}));
}

TEST(MessageSink, ALibraryLineReachesTheSinkByteForByte) {
  taken lines;
  const message_sink before = set_message_sink(taking(&lines));
  ruvidez::fractallevelset::marchingtet_pars p;
  p.lowercorner = ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f);
  p.uppercorner = ruvidez::cuvec3f(1.2f, 1.2f, 1.2f);
  p.fpars.niter = 8;
  p.fpars.level = 2.0f;
  p.fpars.bailout = 10.0f;
  p.nx = 70000;
  p.ny = 70000;
  p.nz = 1;
  ruvidez::fractallevelset::mt_launch_shape shape{};
  const bool fits = ruvidez::fractallevelset::mt_launch_shape_or_report(p, "marchingtets_gpu", &shape);
  set_message_sink(before);
  EXPECT_FALSE(fits);
  ASSERT_EQ(lines.messages.size(), 1u);
  EXPECT_EQ(lines.messages[0],
            "marchingtets_gpu error: grid of 70000 x 70000 x 1 cells is too large (thread count or nx*ny exceeds a "
            "32-bit int)\n");
}

TEST(MessageSink, ByDefaultTheLinesGoToStandardOutput) {
  const ruvidez_test::command_result r =
      ruvidez_test::run_command(ruvidez_test::program("ruvidez_selfcheck") + " test_kelcumath1 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "pi = 3.1415926535897936\n");
}

}  // namespace
