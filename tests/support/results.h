// Test helpers for results that hold a value or a message.
#pragma once

#include <string>

namespace test_support {

// The message of a failed result, so an assertion can name the failure it expects; a success
// shows as "(no error)".
template <class Result>
std::string only_error(const Result& result) {
  return result ? std::string("(no error)") : result.error();
}

}  // namespace test_support
