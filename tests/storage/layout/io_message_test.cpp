// The three wordings of a file-system failure.
#include <gtest/gtest.h>

#include "storage/layout/layout.h"

namespace {

using storage::layout::io_message;

// Checks that io_message chooses its sentence by the kind of error and fits the caller's action
// into it, which is why actions are worded like "save a file".
TEST(IoMessage, WordsPermissionFullDiskAndEverythingElse) {
  const auto code = [](std::errc value) { return std::make_error_code(value); };
  EXPECT_EQ(io_message("save a file", code(std::errc::permission_denied)),
            "Tessivane is not allowed to save a file: Permission denied");
  // Both permission errors share one opening and differ only in the system's own text at the end.
  EXPECT_EQ(io_message("rename a case file", code(std::errc::operation_not_permitted)),
            "Tessivane is not allowed to rename a case file: Operation not permitted");
  // A full disk is the one case without the system's text: the sentence ends with a reassurance
  // instead.
  EXPECT_EQ(io_message("save a file", code(std::errc::no_space_on_device)),
            "The disk is full, so Tessivane could not save a file. Nothing already saved was "
            "changed.");
  EXPECT_EQ(io_message("read Exports/a.pdf", code(std::errc::no_such_file_or_directory)),
            "Tessivane could not read Exports/a.pdf: No such file or directory");
  // Errors as std::filesystem reports them (system category) are recognised the same way.
  EXPECT_EQ(io_message("make a case folder", std::error_code(EACCES, std::system_category())),
            "Tessivane is not allowed to make a case folder: Permission denied");
}

}  // namespace
