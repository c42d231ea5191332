/*
 * Checks how commands read their input: percent-encoded header values, raw bodies and JSON
 * arguments. Requests are built by hand and given to a reader, which returns the value or an error
 * text. Args parses the whole body once and keeps the command name, so that later lookups of
 * single keys can name the command in their errors.
 */
#include "storage/commands/readers.h"

#include <gtest/gtest.h>

namespace {

using storage::commands::Args;

desktop::CommandRequest with_header(std::string value) {
  desktop::CommandRequest r;
  r.command = "tvn_write_case_file";
  r.raw_body = true;
  r.headers = {{"x-path", std::move(value)}};
  return r;
}

// Escapes are decoded first and the result must be valid UTF-8. An escape cut off at the end, as
// in "50%" or "x%4", stays as it is, but two characters that are not hex digits are refused. A
// plus sign is not turned into a space.
TEST(Header, DecodesOrRefusesEachValue) {
  struct Case {
    std::string sent;
    std::string expected;  // "!" + message for a refusal
  };
  const Case cases[] = {
      {"a%41b", "aAb"},
      {"%C3%A9", "\xC3\xA9"},
      {"50%", "50%"},
      {"x%4", "x%4"},
      {"a+b", "a+b"},
      {"", ""},
      {"Originals/My%20file%25.pdf", "Originals/My file%.pdf"},
      {"%zz", "!Bad header."},
      {"%FF", "!Bad header."},
      {"%ED%A0%80", "!Bad header."},  // an encoded surrogate is not UTF-8
      {"a\x01"
       "b",
       "!Bad header."},
      {"caf\xC3\xA9", "!Bad header."},  // raw bytes above 0x7E
      {"tab\there", "tab\there"},
  };
  for (const auto& c : cases) {
    const auto got = storage::commands::header(with_header(c.sent), "x-path");
    // The mark is stripped before comparing, so an expected value that itself began with "!" could
    // not be written in this table.
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(got) << c.sent;
      EXPECT_EQ(got.error(), c.expected.substr(1)) << c.sent;
    } else {
      ASSERT_TRUE(got) << c.sent << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.sent;
    }
  }
}

TEST(Header, MissingNamesTheHeaderAndNamesCompareWithoutCase) {
  auto r = with_header("x");
  EXPECT_EQ(storage::commands::header(r, "x-case-id").error(), "Missing x-case-id.");
  // The stored name now has capitals while the lookup stays in lower case.
  r.headers = {{"X-Path", "Exports/a"}};
  EXPECT_EQ(*storage::commands::header(r, "x-path"), "Exports/a");
}

TEST(Body, RawBytesAreCopiedAndJsonIsRefused) {
  desktop::CommandRequest r;
  r.raw_body = true;
  r.body = {1, 2, 3};
  EXPECT_EQ(*storage::commands::body(r), r.body);
  r.raw_body = true;
  r.body.clear();
  // An empty raw body is a valid file of no bytes, not a missing one.
  EXPECT_TRUE(storage::commands::body(r)->empty());
  r.raw_body = false;
  r.body = {'{', '}'};
  // The raw_body flag decides, not the content.
  EXPECT_EQ(storage::commands::body(r).error(), "Expected file bytes.");
}

desktop::CommandRequest json_request(const std::string& text) {
  desktop::CommandRequest r;
  r.command = "tvn_open_case";
  r.body.assign(text.begin(), text.end());
  return r;
}

TEST(Args, ReadsKeysAndWordsEachFailure) {
  auto args =
      Args::parse(json_request(R"({"caseId":"case-1","takeOver":null,"n":7,"list":["a"]})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(*args->text("caseId"), "case-1");
  // Two layers are read here: the outer result would hold a type error, and the inner optional
  // says whether a value was given.
  EXPECT_FALSE(args->optional_boolean("takeOver")->has_value());  // null reads as none
  EXPECT_FALSE(args->optional_boolean("readOnly")->has_value());  // absent reads as none
  EXPECT_EQ(*args->integer("n"), 7);
  EXPECT_EQ(args->text_list("list")->size(), 1u);
  // A missing key and a wrong type are worded differently; the second names the type found and the
  // type expected.
  EXPECT_EQ(args->text("name").error(), "command tvn_open_case missing required key name");
  EXPECT_EQ(args->boolean("caseId").error(),
            "invalid args `caseId` for command `tvn_open_case`: invalid type: string, expected a "
            "boolean");
  EXPECT_FALSE(args->integer("list"));
}

TEST(Args, ReadsTextCutInsideASurrogatePairAndRefusesRepeatedKeys) {
  // What JSON.stringify writes for text cut after the first half of an emoji.
  auto cut = Args::parse(json_request(R"({"caseId":"case-1","name":"Smith \ud83d"})"));
  ASSERT_TRUE(cut) << cut.error();
  // The lone surrogate becomes the replacement character U+FFFD, whose UTF-8 bytes are EF BF BD,
  // so the rest of the name survives.
  EXPECT_EQ(*cut->text("name"), "Smith \xEF\xBF\xBD");
  const auto twice = Args::parse(json_request(R"({"caseId":"a","caseId":"b"})"));
  // A repeated key is an error, so neither value silently wins.
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("invalid args for command `tvn_open_case`: "));
}

TEST(Args, MalformedOrNonObjectArgumentsAreRefusedPlainly) {
  // In turn: cut off, an array, a bare string, a key without a value, a byte that is not UTF-8,
  // and a number too large for a double.
  for (const char* text : {"{", "[1]", "\"x\"", "{\"a\":}", "{\"a\":\"\xFF\"}", "{\"a\":1e999}"}) {
    const auto args = Args::parse(json_request(text));
    ASSERT_FALSE(args) << text;
    EXPECT_TRUE(args.error().starts_with("invalid args for command `tvn_open_case`")) << text;
    // The JSON library's own exception text must not leak into the message.
    EXPECT_EQ(args.error().find("json.exception"), std::string::npos) << args.error();
  }
  // The text is 10 bytes long, so the parser notices the missing value at byte 11, the end of the
  // input.
  EXPECT_EQ(Args::parse(json_request("{\"caseId\":")).error(),
            "invalid args for command `tvn_open_case`: The JSON is malformed or cut off at byte "
            "11.");
  EXPECT_TRUE(Args::parse(json_request("")));  // no arguments at all reads as {}
}

}  // namespace
