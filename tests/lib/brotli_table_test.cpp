/*
 * Compresses a few texts into one blob and checks that BrotliAssetTable finds, expands and hashes
 * them by path. A stream that cannot be expanded must look like an absent file, to the table's
 * callers and to serve_asset alike.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "lib/assets.h"

namespace {

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Holds the room available on the way in and the bytes written on the way out, hence the resize
  // afterwards.
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(BrotliAssetTable, ExpandsEntriesAndTreatsABrokenStreamAsMissing) {
  const std::string page = compress("<html>root</html>");
  const std::string script = compress("console.log(1)");
  // The tail is 9 bytes, two escapes and seven letters, matching the size given for "/broken.js"
  // below.
  const std::string blob = page + script + "\x01\x02garbage";
  const lib::AssetEntry entries[] = {
      {"/index.html", 0, page.size()},
      {"/a.js", page.size(), script.size()},
      {"/broken.js", page.size() + script.size(), 9},
  };
  const char* const file_hashes[] = {"'sha256-a'"};
  const char* const root_inline[] = {"'sha256-i1'", "'sha256-i2'"};
  const lib::PageHashes pages[] = {{"/index.html", root_inline, 2}};
  // Points into blob and the local arrays, which must stay alive while the table is used.
  const lib::AssetData data{
      reinterpret_cast<const unsigned char*>(blob.data()), entries, 3, file_hashes, 1, pages, 1};
  const lib::BrotliAssetTable table(data);

  const auto root = table.get("/index.html");
  ASSERT_TRUE(root);
  EXPECT_EQ(std::string(root->begin(), root->end()), "<html>root</html>");
  EXPECT_FALSE(table.get("/Index.html"));  // paths compare byte for byte
  EXPECT_FALSE(table.get("/broken.js"));
  EXPECT_EQ(table.script_hashes("/index.html"),
            (std::vector<std::string>{"'sha256-a'", "'sha256-i1'", "'sha256-i2'"}));
  // Not listed in pages, so it gets the shared hashes alone.
  EXPECT_EQ(table.script_hashes("/a.js"), (std::vector<std::string>{"'sha256-a'"}));

  // A script that fails to expand is served the root page, not an error.
  const auto r = lib::serve_asset("/broken.js", table, {"default-src 'self'", {}});
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "<html>root</html>");
}

}  // namespace
