#include "lib/runtime.h"

#include <algorithm>
#include <thread>

namespace lib {

Runtime::Runtime() : workers_(std::max(4u, std::thread::hardware_concurrency())), blocking_(16) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
}

}  // namespace lib
