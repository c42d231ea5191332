// Every command whose body exists, with where it runs. The names, kinds and headers of all fifty
// commands are listed once in commands.json, which the tests of both halves read.
#pragma once

#include <vector>

#include "lib/command_table.h"

namespace lib {

std::vector<Command> all_commands();

// The shell commands of the page frame: log, reveal, web pages, recovery copies, firm profile and
// saving a download.
void add_frame_commands(std::vector<Command>& out);

// The update check, install and restart.
void add_update_commands(std::vector<Command>& out);

}  // namespace lib
