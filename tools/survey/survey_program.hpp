// The whole of ruvidez_survey as one call, so that it can run inside a test
// program as well as behind the program's main (ruvidez_survey.cpp).
#pragma once

namespace survey_tool {

// Parses the options, runs the plan and writes the table (and the CSV);
// returns the exit status (0, 1 or 2, as ruvidez_survey.cpp says). Throws
// nothing: memory that runs out anywhere ends the run with status 1 and one
// line; the journal keeps the chunks recorded so far, and no CSV appears.
int run_survey_program(int argc, const char* const* argv);

}  // namespace survey_tool
