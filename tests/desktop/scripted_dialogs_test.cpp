/*
 * Checks the dialogs that take their answers from a JSON list instead of a user. Each call uses up
 * the next entry, whatever kind of window it is for, so the calls in a test must follow the order
 * of its list. The tests exist only in builds with TVN_AUTOMATION.
 */
#include "desktop/dialogs.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#ifdef TVN_AUTOMATION

namespace {

using desktop::ScriptedDialogs;
using test_support::TempFolder;
using test_support::write_file;

TEST(ScriptedDialogs, EachWindowTakesTheNextAnswerAndAUsedUpListCancels) {
  TempFolder dir;
  write_file(dir / "answers.json",
             R"([{"folder": "/tmp/a"}, {"save": "/tmp/b.pdf"}, {"open": ["/x", "/y"]},
                 {"button": "Move"}, {"cancel": true}])");
  ScriptedDialogs dialogs(dir / "answers.json");
  EXPECT_EQ(dialogs.choose_folder("t", std::nullopt).value(), "/tmp/a");
  EXPECT_EQ(dialogs.save_file("Save", "b.pdf", std::nullopt).value(), "/tmp/b.pdf");
  EXPECT_EQ(dialogs.open_files("t", true).value(), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(dialogs.message("t", "m", {"Move", "Stay"}).value(), "Move");
  EXPECT_EQ(dialogs.save_file("Save", "c.pdf", std::nullopt).value(), std::nullopt);  // cancel
  EXPECT_EQ(dialogs.choose_folder("t", std::nullopt).value(), std::nullopt);          // used up
  // A cancelled open gives an empty list, where the other windows give none.
  EXPECT_TRUE(dialogs.open_files("t", false).value().empty());
}

TEST(ScriptedDialogs, AnswersAddedWhileRunningAreTakenInTurn) {
  TempFolder dir;
  write_file(dir / "answers.json", R"([{"folder": "/one"}])");
  ScriptedDialogs dialogs(dir / "answers.json");
  EXPECT_EQ(dialogs.choose_folder("t", std::nullopt).value(), "/one");
  write_file(dir / "answers.json", R"([{"folder": "/one"}, {"folder": "/two"}])");
  // The rewritten list repeats the used entry, and the call must still give the second one: the
  // place in the list outlasts a rewrite of the file.
  EXPECT_EQ(dialogs.choose_folder("t", std::nullopt).value(), "/two");
}

TEST(ScriptedDialogs, AnAnswerOfAnotherKindOrABadFileIsAnError) {
  TempFolder dir;
  write_file(dir / "answers.json", R"([{"folder": "/tmp"}])");
  ScriptedDialogs misfit(dir / "answers.json");
  EXPECT_EQ(misfit.save_file("Save", "a.pdf", std::nullopt).error(),
            "The test answer for this window is not a \"save\" answer.");

  write_file(dir / "bad.json", "{not json");
  ScriptedDialogs bad(dir / "bad.json");
  EXPECT_EQ(bad.choose_folder("t", std::nullopt).error(), "The test answers are not a list.");
  ScriptedDialogs missing(dir / "none.json");
  // An absent file is an error too, unlike a used-up list, which cancels; the wording is left open
  // here.
  EXPECT_FALSE(missing.message("t", "m", {"OK"}).has_value());
}

}  // namespace

#endif
