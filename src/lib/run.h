// Start-up: the program entry hands over to run() at once.
#pragma once

namespace lib {

// Builds the shell and runs its event loop; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace lib
