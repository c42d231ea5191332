// Which cloud service syncs a folder: from the path, and for Desktop and Documents from the
// account settings under the home folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/layout/layout.h"
#include "support/temp_folder.h"

namespace {

using storage::layout::sync_service_for;

// Holds one account with one service, so a test varies just the name and the status. Both go into
// the XML unescaped and must not contain characters such as < or &.
std::string account_settings(const std::string& name, const std::string& status) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>Accounts</key><array><dict><key>Services</key><array><dict>"
         "<key>Name</key><string>" +
         name + "</string><key>status</key><string>" + status +
         "</string></dict></array></dict></array></dict></plist>\n";
}

TEST(SyncServiceFor, RecognisesServicesFromThePath) {
  // No row lies under Documents or Desktop, so the path alone has to decide and no settings file
  // is needed.
  const std::filesystem::path home = "/Users/user";
  struct Case {
    std::string path;
    std::optional<std::string> service;
  };
  // Near misses sit beside the matches: Dropbox counts as a whole folder name, so Dropboxes gives
  // nothing, while onedrivebackup matches OneDrive by its beginning. A plain Box folder in the
  // home is no match, but Box-Box under CloudStorage is. The row with both Mobile Documents and
  // dropbox fixes that iCloud Drive wins. The byte FF is not valid UTF-8, and the Dropbox folder
  // after it must still be found.
  const std::vector<Case> cases = {
      {"/Users/user/Library/Mobile Documents/com~apple~CloudDocs/Cases/Smith", "iCloud Drive"},
      {"/USERS/USER/LIBRARY/MOBILE DOCUMENTS/com~apple~CloudDocs/Cases", "iCloud Drive"},
      {"/Users/user/Library/Mobile Documents", std::nullopt},  // row 1 needs its closing slash
      {"/Users/user/Library/CloudStorage/GoogleDrive-user/My Drive/Cases", "Google Drive"},
      {"/Volumes/Google Drive/Cases", "Google Drive"},
      {"/Users/user/Library/CloudStorage/Dropbox/Cases", "Dropbox"},
      {"/Users/user/Dropbox/Cases", "Dropbox"},
      {"/Users/user/Dropboxes/Cases", std::nullopt},
      {"/Users/user/OneDrive - Firm/Cases", "OneDrive"},
      {"/Users/user/onedrivebackup/Cases", "OneDrive"},
      {"/Users/user/Library/CloudStorage/OneDrive-Firm/Cases", "OneDrive"},
      {"/Users/user/Library/CloudStorage/Box-Box/Cases", "Box"},
      {"/Users/user/Library/Mobile Documents/x/dropbox/Cases", "iCloud Drive"},
      {"/Users/user/Box/Cases", std::nullopt},
      {"/Users/user/Cases/\xFF/Dropbox/Smith", "Dropbox"},
      {"/Users/user/Cases", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync_service_for(c.path, home), c.service) << c.path;
  }
}

// The settings file is rewritten between calls with the same home, so an answer remembered from an
// earlier call would fail here.
TEST(SyncServiceFor, DocumentsAndDesktopFollowTheICloudSetting) {
  test_support::TempFolder home;
  const auto settings = home / "Library/Preferences/MobileMeAccounts.plist";
  const auto documents = home / "Documents/Cases";
  const auto desktop = home / "Desktop";

  EXPECT_EQ(sync_service_for(documents, home.path()), std::nullopt);  // no settings file

  test_support::write_file(settings, account_settings("CLOUDDESKTOP", "active"));
  EXPECT_EQ(sync_service_for(documents, home.path()), "iCloud Drive");
  EXPECT_EQ(sync_service_for(desktop, home.path()), "iCloud Drive");
  // The setting is active at this point, so these two empty results come from the path alone.
  // DocumentsOld begins like Documents and must still not count as it.
  EXPECT_EQ(sync_service_for(home / "DocumentsOld/Cases", home.path()), std::nullopt);
  EXPECT_EQ(sync_service_for(home / "Cases", home.path()), std::nullopt);

  // The status is compared without regard to case, but the service name below is not: clouddesktop
  // in lower case turns the match off.
  test_support::write_file(settings, account_settings("CLOUDDESKTOP", "Active"));
  EXPECT_EQ(sync_service_for(documents, home.path()), "iCloud Drive");

  test_support::write_file(settings, account_settings("clouddesktop", "active"));
  EXPECT_EQ(sync_service_for(documents, home.path()), std::nullopt);
}

}  // namespace
