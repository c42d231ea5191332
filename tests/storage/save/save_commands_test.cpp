/*
 * The command bodies of the save and of case maintenance: arguments read by their keys, replies
 * as the page reads them, and failures as the store or the reader words them.
 */
#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/commands/save_commands.h"

namespace save_test {
namespace {

namespace commands = storage::commands;
using commands::Args;

// Sends the arguments through the same parsing as a real request, as the bytes of a JSON body.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
Args args_of(const std::string& command, const Json& json) {
  desktop::CommandRequest request;
  request.command = command;
  const std::string text = json.dump();
  request.body.assign(text.begin(), text.end());
  auto parsed = Args::parse(request);
  EXPECT_TRUE(parsed) << parsed.error();
  return *parsed;
}

TEST(SaveCommands, CommitCaseReadsTheRequestAndRepliesTheRevision) {
  SaveCase c;
  // The bytes, digest and size in the request have to describe this staged file: "packet" is six
  // bytes long.
  const std::string staged = c.stage("exp-1", "x.pdf", "packet");
  // The list under stagedMoves takes the file from staging to the path that the files entry
  // records. The unknown key somethingNew must be ignored and not fail the command.
  Json request = {{"caseId", c.id},
                  {"projectJson", project("proj-1")},
                  {"summary",
                   {{"stampCount", 2},
                    {"sourceCount", 0},
                    {"pageCount", 0},
                    {"openTaskCount", 0},
                    {"updatedAtIso", ""}}},
                  {"documents", Json::array()},
                  {"files",
                   {{{"path", "Exports/Packets/x.pdf"},
                     {"role", "export"},
                     {"sha256", sha("packet")},
                     {"byteSize", 6}}}},
                  {"events", Json::array()},
                  {"removals", Json::array()},
                  {"stagedMoves", {{{"from", staged}, {"to", "Exports/Packets/x.pdf"}}}},
                  {"somethingNew", true}};
  auto reply =
      commands::commit_case_command(*c.store, args_of("tvn_commit_case", {{"request", request}}));
  ASSERT_TRUE(reply) << reply.error();
  // The fixture's own save of proj-1 was the first, so this one is the second.
  EXPECT_EQ(*reply, 2);
  EXPECT_EQ(read_file(c.at("Exports/Packets/x.pdf")), "packet");

  // The same request with one field less, so the error can only be about that field. A list that
  // may be empty still has to be sent.
  request.erase("removals");
  auto missing =
      commands::commit_case_command(*c.store, args_of("tvn_commit_case", {{"request", request}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `request` for command `tvn_commit_case`: missing field `removals`");
  // A missing argument is worded differently from a missing field inside an argument.
  EXPECT_EQ(
      commands::commit_case_command(*c.store, args_of("tvn_commit_case", Json::object())).error(),
      "command tvn_commit_case missing required key request");
}

// The steps share one case and build on each other. The discard comes last because it needs the
// case closed.
TEST(SaveCommands, MaintenanceRepliesAsThePageReadsThem) {
  SaveCase c;
  auto side = commands::set_case_side_command(
      *c.store, args_of("tvn_set_case_side", {{"caseId", c.id}, {"side", "defendant"}}));
  ASSERT_TRUE(side) << side.error();
  EXPECT_EQ((*side)["side"], "defendant");
  EXPECT_EQ((*side)["id"], c.id);
  // Leaving out the side clears the one set above, and the reply carries null for it.
  auto cleared =
      commands::set_case_side_command(*c.store, args_of("tvn_set_case_side", {{"caseId", c.id}}));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE((*cleared)["side"].is_null());

  auto removed =
      commands::list_removed_command(*c.store, args_of("tvn_list_removed", {{"caseId", c.id}}));
  ASSERT_TRUE(removed) << removed.error();
  // With nothing removed the reply is an empty array, not null, so the page can always loop over
  // it.
  EXPECT_EQ(*removed, Json::array());

  // Originals/x.pdf was never written, so the error also shows that the keys are checked before
  // the file is looked for.
  auto renamed = commands::rename_case_file_command(
      *c.store, args_of("tvn_rename_case_file", {{"caseId", c.id}, {"from", "Originals/x.pdf"}}));
  EXPECT_EQ(renamed.error(), "command tvn_rename_case_file missing required key to");

  // A folder the user did not choose in the folder window is refused before it is read.
  auto folder = commands::inspect_case_folder_command(
      *c.store, args_of("tvn_inspect_case_folder", {{"path", c.folder.string()}}));
  ASSERT_FALSE(folder);
  // The only change between the two calls, so the choice alone decides whether the same path is
  // accepted.
  c.store->add_chosen_folder(c.folder);
  auto chosen = commands::inspect_case_folder_command(
      *c.store, args_of("tvn_inspect_case_folder", {{"path", c.folder.string()}}));
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ((*chosen)["listedAt"], c.folder.string());

  auto switched = commands::switch_to_copies_command(
      *c.store, args_of("tvn_switch_to_copies", {{"caseId", c.id}}));
  ASSERT_TRUE(switched) << switched.error();
  // The case holds no documents, so nothing is converted and nothing is left over.
  EXPECT_EQ(switched->dump(), R"({"converted":0,"notConverted":[]})");

  // Closes the case while it stays among the known cases in the app's config, so the discard meets
  // a case that is known but not open. From here on c.db() would throw.
  c.store->lock()->open_cases.clear();
  auto discarded =
      commands::discard_case_command(*c.store, args_of("tvn_discard_case", {{"caseId", c.id}}));
  ASSERT_TRUE(discarded) << discarded.error();
  // Success has no value to report, so the page gets null.
  EXPECT_TRUE(discarded->is_null());
}

}  // namespace
}  // namespace save_test
