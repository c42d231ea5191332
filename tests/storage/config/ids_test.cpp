/*
 * Identifiers and stored time stamps.
 */
#include <gtest/gtest.h>

#include <regex>

#include "storage/config/ids.h"

namespace storage::config {
namespace {

TEST(Ids, NewIdIsPrefixAndVersion4Uuid) {
  // The fixed 4 is the UUID version, and [89ab] is the digit whose two top bits, 10, mark the
  // standard variant.
  const std::regex shape(
      "case-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = new_id("case");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, new_id("case"));
}

TEST(Ids, IsoTimeIsUtcWithMilliseconds) {
  using namespace std::chrono;
  // Fractions below a millisecond are cut, not rounded: 7 ms and 900 µs give ".007". Times before
  // 1970 are held at the epoch, whether they are an hour or a single microsecond early.
  const struct {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{milliseconds(1234)}, "1970-01-01T00:00:01.234Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 7ms + 900us,
       "2024-02-29T23:59:59.007Z"},
      {sys_days{1969y / December / 31} + 23h, "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{} - 1us, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_from_system_time(c.time), c.text);
}

}  // namespace
}  // namespace storage::config
