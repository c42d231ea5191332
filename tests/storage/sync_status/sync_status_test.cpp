// The iCloud Desktop and Documents setting read from account property lists (XML and binary),
// and the upload probe of this platform.
#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/sync_status/sync_status.h"
#include "support/temp_folder.h"

namespace {

using storage::sync_status::icloud_syncs_desktop_and_documents;

// GoogleTest builds a new Home for each test, so each starts from an empty home folder that goes
// away with folder_ when the test ends.
class Home : public ::testing::Test {
 protected:
  // Truncates the file, so a loop over several settings leaves nothing of the previous case
  // behind; the folders in between are made on the first call.
  void write_settings(const std::string& bytes) {
    test_support::write_file(home_ / "Library/Preferences/MobileMeAccounts.plist", bytes);
  }
  static std::string xml(const std::string& root) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + root +
           "</plist>\n";
  }
  static std::string service(const std::string& name, const std::string& status) {
    return "<dict><key>Name</key><string>" + name + "</string><key>status</key><string>" + status +
           "</string></dict>";
  }
  // The builders nest from the inside out: service() goes into account(), that into accounts(),
  // and xml() wraps the result as the root. Their arguments are raw XML and go in unescaped, which
  // lets a case slip odd elements in between.
  static std::string accounts(const std::string& inner) {
    return "<dict><key>Accounts</key><array>" + inner + "</array></dict>";
  }
  static std::string account(const std::string& services) {
    return "<dict><key>Services</key><array>" + services + "</array></dict>";
  }

  test_support::TempFolder folder_;
  // A reference into folder_, so folder_ has to be declared first and outlive it.
  const std::filesystem::path& home_ = folder_.path();
};

TEST_F(Home, ReadsTheDesktopServiceFromTheAccountSettings) {
  struct Case {
    std::string label;
    std::string settings;
    bool syncs;
  };
  // The status matches in capitals too, while the service name has to match exactly. In the last
  // case the XML header with its line break takes 39 characters and the plist tag 21, so the cut
  // at 90 falls inside the opening array tag.
  const std::vector<Case> cases = {
      {"active", xml(accounts(account(service("CLOUDDESKTOP", "active")))), true},
      {"status in capitals", xml(accounts(account(service("CLOUDDESKTOP", "ACTIVE")))), true},
      {"name in lower case", xml(accounts(account(service("clouddesktop", "active")))), false},
      {"inactive", xml(accounts(account(service("CLOUDDESKTOP", "inactive")))), false},
      {"other service", xml(accounts(account(service("MOBILE_DOCUMENTS", "active")))), false},
      {"second account, after odd elements",
       xml(accounts("<string>x</string>" + account("<integer>1</integer>") +
                    "<dict><key>Services</key><string>no</string></dict>" +
                    account("<string>y</string>" + service("CLOUDDESKTOP", "active")))),
       true},
      {"status not a string",
       xml(accounts(account("<dict><key>Name</key><string>CLOUDDESKTOP</string>"
                            "<key>status</key><true/></dict>"))),
       false},
      {"root is an array",
       xml("<array>" + accounts(account(service("CLOUDDESKTOP", "active"))) + "</array>"), false},
      {"accounts not an array", xml("<dict><key>Accounts</key><dict/></dict>"), false},
      {"no accounts", xml("<dict/>"), false},
      {"not a property list", "this is not a plist", false},
      {"empty file", "", false},
      {"cut short", xml(accounts(account(service("CLOUDDESKTOP", "active")))).substr(0, 90), false},
  };
  for (const auto& c : cases) {
    write_settings(c.settings);
    EXPECT_EQ(icloud_syncs_desktop_and_documents(home_), c.syncs) << c.label;
  }
}

TEST_F(Home, ReadsTheBinaryFormToo) {
  const std::string text = xml(accounts(account(service("CLOUDDESKTOP", "active"))));
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
  // A tree that was never built would make the later steps meaningless, so the test stops here.
  ASSERT_NE(root, nullptr);
  char* binary = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &binary, &length);
  plist_free(root);
  ASSERT_NE(binary, nullptr);
  // The binary form holds zero bytes, so the length is passed along; building the string from the
  // pointer alone would stop at the first one.
  write_settings(std::string(binary, length));
  std::free(binary);
  EXPECT_TRUE(icloud_syncs_desktop_and_documents(home_));
}

TEST_F(Home, WithoutTheFileNothingIsSynced) {
  // No settings were written here: first only the file is missing, then the home folder itself,
  // and both count as not synced.
  EXPECT_FALSE(icloud_syncs_desktop_and_documents(home_));
  EXPECT_FALSE(icloud_syncs_desktop_and_documents(home_ / "no such home"));
}

TEST(Uploaded, NothingIsACloudItemOnThisPlatform) {
  // Going through the UploadProbe type also checks that the function still fits it.
  const storage::sync_status::UploadProbe probe = storage::sync_status::uploaded;
  EXPECT_EQ(probe("/etc/hostname"), std::nullopt);
  EXPECT_EQ(probe("/no/such/file"), std::nullopt);
  // The byte 0xFF cannot occur in UTF-8, so this path has no valid text form; it too must give no
  // answer.
  EXPECT_EQ(probe("/tmp/\xFF"), std::nullopt);
}

}  // namespace
