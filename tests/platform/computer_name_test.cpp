/*
 * Checks the order in which computer_name_from picks a name: the system's name with outer white
 * space trimmed, then the environment's, then a fixed phrase.
 */
#include "platform/computer_name.h"

#include <gtest/gtest.h>

namespace {

TEST(ComputerName, FallsThroughEachSource) {
  struct Case {
    std::optional<std::string> system;
    const char* env;
    std::string expected;
  };
  // A system name of nothing but white space counts as missing, so the second row yields
  // "host-env".
  const Case cases[] = {
      {"  Dana's Laptop\n", "host-env", "Dana's Laptop"},
      {" \t\n", "host-env", "host-env"},
      {std::nullopt, "host-env", "host-env"},
      {std::nullopt, "", "This computer"},
      {std::nullopt, nullptr, "This computer"},
      {"", "\xFF", "This computer"},  // a variable that is not text is passed over
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::computer_name_from(c.system, c.env), c.expected);
  }
}

}  // namespace
