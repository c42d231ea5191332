// Every command whose body exists, with where it runs. The names, kinds and headers of all fifty
// commands are listed once in commands.json, which the tests of both halves read.
#pragma once

#include <vector>

#include "lib/command_table.h"

namespace lib {

std::vector<Command> all_commands();

}  // namespace lib
