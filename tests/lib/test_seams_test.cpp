#include "lib/test_seams.h"

#include <gtest/gtest.h>

namespace {

TEST(PendingSuffixProbe, OnlyNamesEndingInTheSuffixWaitForUpload) {
  const auto probe = lib::pending_suffix_probe(".pending");
  EXPECT_EQ(probe("/cases/A/Originals/scan.pdf.pending"), std::optional<bool>(false));
  // Everything else gets the platform's answer, which here is none.
  EXPECT_EQ(probe("/cases/A/Originals/scan.pdf"), std::nullopt);
  EXPECT_EQ(probe("/cases/A/.pending/scan.pdf"), std::nullopt);
}

}  // namespace
