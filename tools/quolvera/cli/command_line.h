// The command line of `quolvera`: build, inspect, verify, extract, check. Exit
// codes: 0 success, 1 a user error (a bad manifest, a file that is no
// installer), 2 a usage error (unknown options, missing arguments); check has
// its own (check_command.h).
#pragma once

#include <ostream>

namespace quolvera::tool {

constexpr int kExitOk = 0;
constexpr int kExitUserError = 1;
constexpr int kExitUsage = 2;

int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quolvera::tool
