#include "lib/runtime.h"

#include <algorithm>
#include <thread>

namespace lib {

Runtime::Runtime() : Runtime(std::max(4u, std::thread::hardware_concurrency()), 16) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
}

}  // namespace lib
