// The shared corpus of real files beside the repository (TVN_CORPUS_DIR, ../shared/corpus). A test
// that reads it begins with TVN_NEED_CORPUS(): without the folder it is skipped with one line
// naming the folder, or, when CI is set, fails with that line.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

inline std::filesystem::path corpus_dir() {
  return std::filesystem::path(TVN_CORPUS_DIR).lexically_normal();
}

inline std::optional<std::string> corpus_missing() {
  std::error_code ignored;
  if (std::filesystem::is_directory(corpus_dir(), ignored)) return std::nullopt;
  return "The shared corpus folder is missing: " + corpus_dir().string();
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  const std::string_view value = ci ? ci : "";
  return !value.empty() && value != "0" && value != "false";
}

}  // namespace test_support

#define TVN_NEED_CORPUS()                                            \
  do {                                                               \
    if (const auto tvn_missing = ::test_support::corpus_missing()) { \
      if (::test_support::in_ci()) FAIL() << *tvn_missing;           \
      GTEST_SKIP() << *tvn_missing;                                  \
    }                                                                \
  } while (false)
