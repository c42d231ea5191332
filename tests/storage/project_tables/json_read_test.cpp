/*
 * The tolerant project JSON reader: lone surrogates as JSON.stringify writes them, the depth
 * limit, repeated members and strict integers.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/project_tables/json_read.h"

namespace {

using storage::project_tables::as_integer;
using storage::project_tables::kMaxJsonDepth;
using storage::project_tables::read_json;

TEST(ReadJson, LoneSurrogatesReadAsReplacementCharacter) {
  struct Case {
    const char* json;
    const char* name;  // the `name` member as UTF-8
  };
  const Case cases[] = {
      // JSON.stringify({id, name: "Exhibit 😀".slice(0, 9)}): text cut inside the pair.
      {R"({"id":"proj-1","name":"Exhibit \ud83d"})", "Exhibit \xEF\xBF\xBD"},
      {R"({"id":"proj-1","name":"\udc00x"})", "\xEF\xBF\xBDx"},
      {R"({"id":"proj-1","name":"\uD83D\uD83D\uDE00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"({"id":"proj-1","name":"\ud83d\u0041"})",
       "\xEF\xBF\xBD"
       "A"},
      // Whole pairs and escaped backslashes are left alone.
      {R"({"id":"proj-1","name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"id":"proj-1","name":"\\ud83d"})", "\\ud83d"},
      {R"({"id":"proj-1","name":"a\"\ud83d"})", "a\"\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto value = read_json(c.json);
    ASSERT_TRUE(value) << c.json << ": " << value.error();
    EXPECT_EQ((*value)["name"], c.name) << c.json;
  }
}

TEST(ReadJson, RefusesDepthBeyondTheLimitWithoutOverflowing) {
  // For example, a depth of 2 gives [[]].
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth)));
  auto too_deep = read_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(too_deep);
  // The limit is spelled out in this text, so it does not follow a change of kMaxJsonDepth by
  // itself.
  EXPECT_EQ(too_deep.error(), "The JSON nests deeper than 256 levels.");
  // A reader that recursed once per level could run out of stack here, so the depth has to be
  // checked on the way down. The next input never closes its brackets.
  EXPECT_FALSE(read_json(nested(1'000'000)));
  EXPECT_FALSE(read_json(std::string(1'000'000, '[')));
}

TEST(ReadJson, RefusesRepeatedMembersAtAnyLevel) {
  // The second text repeats k two levels down, in an object inside an array.
  for (const char* json : {R"({"id":"a","id":"b"})", R"({"id":"a","x":[{"k":1,"k":1}]})"}) {
    auto value = read_json(json);
    ASSERT_FALSE(value) << json;
    EXPECT_NE(value.error().find("repeats the member"), std::string::npos) << value.error();
  }
  // Names are compared within one object, so two sibling objects may both have a k.
  EXPECT_TRUE(read_json(R"({"a":{"k":1},"b":{"k":1}})"));
}

TEST(ReadJson, IntegersAreReadStrictly) {
  struct Case {
    const char* json;
    std::optional<int64_t> integer;
  };
  // 9223372036854775808 is one more than INT64_MAX and must give nothing instead of wrapping to a
  // negative number; 18446744073709551616 is too large even for 64 unsigned bits. 1.0 and 1e2 have
  // whole values but are written as floating-point numbers, so the strict reading refuses them.
  const Case cases[] = {
      {"7", 7},
      {"-7", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {"1.5", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = read_json(c.json);
    // Each text is valid JSON, so an empty result below comes from as_integer and not from the
    // parser.
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(as_integer(*value), c.integer) << c.json;
  }
}

TEST(ReadJson, InvalidJsonIsAnError) {
  // The last text holds the byte FF, which cannot occur in UTF-8.
  for (const char* json : {"", "{", "{\"id\":}", "[1,]", "{\"a\":1} x", "\"\xff\""}) {
    EXPECT_FALSE(read_json(json)) << json;
  }
}

}  // namespace
