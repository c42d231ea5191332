/*
 * Checks that open_page turns two exact page names into web addresses, hands them to the
 * platform's handlers and reports failure as a sentence for the user. FakeBrowser takes the place
 * of the platform: it records each address it is asked to open, or fails when told to, so no real
 * browser starts.
 */
#include "pages/pages.h"

#include <gtest/gtest.h>

namespace {

class FakeBrowser final : public platform::DesktopHandlers {
 public:
  std::vector<std::string> opened;
  bool works = true;
  tl::expected<void, std::string> open_web_page(const std::string& address) override {
    if (!works) return tl::make_unexpected(std::string("no browser"));
    opened.push_back(address);
    return {};
  }
  tl::expected<void, std::string> show_in_file_manager(const std::filesystem::path&,
                                                       bool) override {
    return {};
  }
};

TEST(OpenPage, OnlyTheTwoPagesByTheirExactNames) {
  FakeBrowser browser;
  // "License" and "license " show that neither letter case nor a stray space is forgiven.
  for (const char* page : {"License", "PRIVACY", "license ", "", "terms"}) {
    auto opened = pages::open_page(browser, page);
    ASSERT_FALSE(opened) << page;
    EXPECT_EQ(opened.error(), "Tessivane cannot open that page.");
  }
  EXPECT_TRUE(browser.opened.empty());

  ASSERT_TRUE(pages::open_page(browser, "license"));
  ASSERT_TRUE(pages::open_page(browser, "privacy"));
  ASSERT_EQ(browser.opened.size(), 2u);
  // Secure addresses in one folder, each ending in its page's name.
  EXPECT_TRUE(browser.opened[0].starts_with("https://"));
  EXPECT_TRUE(browser.opened[0].ends_with("/license"));
  // "license" has 7 characters, so cutting 7 leaves the shared folder with its final slash.
  EXPECT_EQ(browser.opened[1],
            browser.opened[0].substr(0, browser.opened[0].size() - 7) + "privacy");
}

TEST(OpenPage, ABrowserThatCannotBeAskedTellsWhereThePageIs) {
  FakeBrowser browser;
  browser.works = false;
  auto opened = pages::open_page(browser, "privacy");
  ASSERT_FALSE(opened);
  // The handler's own "no browser" is left out; the user gets the address instead.
  EXPECT_EQ(opened.error(),
            "The page could not be opened. It is at " + *pages::page_address("privacy") + ".");
}

}  // namespace
