/*
 * Requests go through lib::serve_asset against a small in-memory table, and the status, body, type
 * and headers of each answer are checked. The table supplies files and script hashes, while the
 * policy and the extra headers come from build_shell_context, so the header checks depend on that
 * configuration. The last test pins the policy text and the window settings themselves.
 */
#include "lib/assets.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/shell_context.h"

namespace {

// A small table of plain bytes standing in for the compiled-in one.
class FixtureTable final : public lib::AssetTable {
 public:
  // The transparent comparator lets find() take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> files;
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    auto it = files.find(path);
    // An absent file is reported as nullopt, which is what sends serve_asset to the root page.
    if (it == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // One hash is common to all pages and one belongs to a single page, so a test can tell which
  // page's hashes reached the header.
  std::vector<std::string> script_hashes(std::string_view page) const override {
    std::vector<std::string> out{"'sha256-file'"};
    if (page == "/index.html") out.push_back("'sha256-root-inline'");
    if (page == "/cases/index.html") out.push_back("'sha256-cases-inline'");
    return out;
  }
};

FixtureTable fixture() {
  FixtureTable t;
  // The wasm entry needs its explicit length of 8: it starts with a zero byte, and without the
  // length the string would be empty.
  t.files = {{"/index.html", "<html>root</html>"},
             {"/cases/index.html", "<html>cases</html>"},
             {"/projects/open/index.html", "<html>open</html>"},
             {"/app.js", "console.log(1)"},
             {"/x.wasm", std::string("\0asm\1\0\0\0", 8)},
             {"/pdfjs/cmaps/UniGB-UTF8-V.bcmap", "\xE0\x01packed"},
             {"/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
             {"/LICENSE", "licence text"}};
  return t;
}

std::string body_of(const desktop::HttpResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

// Matches the name exactly, case included, and returns the first hit. An absent header gives
// nullopt, which never equals an expected string.
std::optional<std::string> header(const desktop::HttpResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

lib::AssetPolicy policy() {
  auto ctx = lib::build_shell_context(nullptr);
  return {ctx.config.security.csp, ctx.config.security.extra_headers};
}

TEST(ServeAsset, ResolvesPathsAndFallsBackToTheRootPage) {
  const auto table = fixture();
  struct Case {
    std::string request, body, type;
  };
  // Folder paths find their index page with or without the slash, the query and fragment are
  // dropped, and %61 decodes to "a", so "/%61pp.js" is "/app.js". A path with no file gets the
  // root page with status 200. Endings without a known type, such as .bcmap or none, are sent as
  // text/html.
  const Case cases[] = {
      {"/", "<html>root</html>", "text/html"},
      {"", "<html>root</html>", "text/html"},
      {"/index.html", "<html>root</html>", "text/html"},
      {"/cases", "<html>cases</html>", "text/html"},
      {"/cases/", "<html>cases</html>", "text/html"},
      {"/cases/index.html", "<html>cases</html>", "text/html"},
      {"/projects/open/?id=proj-1#x", "<html>open</html>", "text/html"},
      {"/_next/static/chunks/missing.js", "<html>root</html>", "text/html"},
      {"/app.js", "console.log(1)", "text/javascript"},
      {"/%61pp.js", "console.log(1)", "text/javascript"},
      {"/x.wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"/pdfjs/cmaps/UniGB-UTF8-V.bcmap", "\xE0\x01packed", "text/html"},
      {"/LICENSE", "licence text", "text/html"},
      {"/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const auto r = lib::serve_asset(c.request, table, policy());
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(body_of(r), c.body) << c.request;
    EXPECT_EQ(r.content_type, c.type) << c.request;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "tessivane://localhost") << c.request;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << c.request;
    EXPECT_EQ(header(r, "Permissions-Policy"),
              "camera=(), geolocation=(), microphone=(), payment=(), usb=()")
        << c.request;
  }
}

TEST(ServeAsset, OnlyPagesCarryThePolicyWithTheirOwnHashes) {
  const auto table = fixture();
  const auto root = lib::serve_asset("/index.html", table, policy());
  // Asked for by folder, so the hashes must be looked up under the resolved name,
  // "/cases/index.html".
  const auto cases = lib::serve_asset("/cases/", table, policy());
  const auto script = lib::serve_asset("/app.js", table, policy());
  ASSERT_TRUE(header(root, "Content-Security-Policy"));
  EXPECT_FALSE(header(script, "Content-Security-Policy"));
  // Dereferenced only after the assertion above has shown that the header is present.
  const auto csp = *header(root, "Content-Security-Policy");
  // The hashes join the end of the script-src sources, shared ones before the page's own.
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-file' 'sha256-root-inline'"),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' blob: ipc: ipc://localhost"), std::string::npos);
  EXPECT_NE(header(cases, "Content-Security-Policy")->find("'sha256-cases-inline'"),
            std::string::npos);
}

TEST(ServeAsset, AnswersFiveHundredWhenTheRootPageIsMissing) {
  // With no root page there is nothing to fall back to, so the answer is an error. It names the
  // path without its leading slash and still carries the origin header.
  FixtureTable empty;
  const auto r = lib::serve_asset("/nothing", empty, policy());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(body_of(r), "asset not found: nothing");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "tessivane://localhost");
}

TEST(ShellContext, PolicyHasTheElevenDirectivesInOrder) {
  // Compared as one string, because the hash test above relies on the order of the script-src
  // sources.
  EXPECT_EQ(lib::content_security_policy(),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' blob: data:; font-src 'self'; worker-src 'self' "
            "blob:; connect-src 'self' blob: ipc: ipc://localhost; object-src 'none'; base-uri "
            "'self'; form-action 'self'; frame-ancestors 'none'");
  const auto ctx = lib::build_shell_context(nullptr);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows.front();
  EXPECT_EQ(w.title, "Calvenmark Tessivane");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1100);
  EXPECT_EQ(w.min_height, 720);
  EXPECT_TRUE(w.center);
  EXPECT_EQ(ctx.grant.size(), 2u);
}

}  // namespace
