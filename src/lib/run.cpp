#include "lib/run.h"

#include <cstdlib>

namespace lib {

void run(int, char**) { std::exit(0); }

}  // namespace lib
