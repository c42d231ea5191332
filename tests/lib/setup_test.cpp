/*
 * Checks the menu edit that swaps a predefined Quit item for a custom one, and the filter that
 * decides which downloads may begin. The menu tests take a Menu built by hand or by default_menu,
 * let use_tessivane_quit change it in place and read the variants back. Its result is true even
 * when no item was replaced, so the items themselves have to be inspected. The download test runs
 * a table of addresses through allow_download.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

namespace {

using desktop::CustomItem;
using desktop::Menu;
using desktop::Predefined;
using desktop::PredefinedItem;
using desktop::Separator;
using desktop::Submenu;

TEST(UseTessivaneQuit, ReplacesTheFirstQuitItemInPlace) {
  Menu menu = desktop::default_menu("Calvenmark Tessivane");
  ASSERT_TRUE(lib::use_tessivane_quit(menu));
  const auto& app = std::get<Submenu>(menu.items[0]);
  const auto& last = app.items.back();
  ASSERT_TRUE(std::holds_alternative<CustomItem>(last));
  const auto& quit = std::get<CustomItem>(last);
  EXPECT_EQ(quit.id, "tvn-quit");
  EXPECT_EQ(quit.text, "Quit Calvenmark Tessivane");
  EXPECT_EQ(quit.accelerator, "CmdOrCtrl+Q");
  EXPECT_TRUE(quit.enabled);
  EXPECT_TRUE(std::holds_alternative<PredefinedItem>(app.items[0]));  // the rest stays
  // Compared with a fresh default menu, so a swap that also added or dropped an entry fails here.
  EXPECT_EQ(app.items.size(), std::get<Submenu>(desktop::default_menu("x").items[0]).items.size());
}

TEST(UseTessivaneQuit, OnlyTheFirstOfTwoAndNoneWithoutOne) {
  Menu two{{Submenu{"A", {PredefinedItem{Predefined::Quit, "Quit now"}}},
            Submenu{"B", {Separator{}, PredefinedItem{Predefined::Quit, "Quitting"}}}}};
  ASSERT_TRUE(lib::use_tessivane_quit(two));
  EXPECT_TRUE(std::holds_alternative<CustomItem>(std::get<Submenu>(two.items[0]).items[0]));
  EXPECT_TRUE(std::holds_alternative<PredefinedItem>(std::get<Submenu>(two.items[1]).items[1]));

  // The second item has the Quit kind but stays predefined: the kind alone is not enough for a
  // replacement.
  Menu none{{Submenu{
      "Edit",
      {PredefinedItem{Predefined::Copy, "Copy"}, PredefinedItem{Predefined::Quit, "Qui"}}}}};
  ASSERT_TRUE(lib::use_tessivane_quit(none));
  for (const auto& item : std::get<Submenu>(none.items[0]).items) {
    EXPECT_TRUE(std::holds_alternative<PredefinedItem>(item));
  }
}

TEST(AllowDownload, OnlyBlobAndDataAddresses) {
  using Kind = desktop::DownloadEvent::Kind;
  struct Case {
    std::string url;
    bool allowed;
  };
  // "blobby" starts with the same letters as a blob address but has no colon, so it is refused.
  const Case cases[] = {
      {"blob:tessivane://localhost/1234", true},   {"data:application/pdf;base64,JVBE", true},
      {"https://example.com/a.pdf", false},        {"file:///etc/passwd", false},
      {"tessivane://localhost/index.html", false}, {"blobby", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(lib::allow_download({Kind::Requested, c.url, std::nullopt, false}), c.allowed)
        << c.url;
  }
  // The address is judged only when a download is requested; a finished one passes even with an
  // https address.
  EXPECT_TRUE(lib::allow_download({Kind::Finished, "https://x", std::nullopt, false}));
}

}  // namespace
