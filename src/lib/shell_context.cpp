#include "lib/shell_context.h"

#include "lib/csp.h"

namespace lib {

// The policy text lives in content-security-policy.txt, shared with the asset generator that writes
// each page's own copy of it.
std::string content_security_policy() { return TVN_CSP; }

ShellContext build_shell_context(std::shared_ptr<const AssetTable> assets) {
  ShellContext ctx;
  ctx.config.product_name = "Calvenmark Tessivane";
  ctx.config.version = "1.0.0";
  ctx.config.identifier = "com.dravenholt.calvenmark.tessivane";
  desktop::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Calvenmark Tessivane";
  main.width = 1440;
  main.height = 900;
  main.min_width = 1100;
  main.min_height = 720;
  main.center = true;
  ctx.config.windows.push_back(main);
  ctx.config.security.csp = content_security_policy();
  ctx.config.security.amend_with_hashes = true;
  ctx.config.security.extra_headers = {
      {"Permissions-Policy", "camera=(), geolocation=(), microphone=(), payment=(), usb=()"},
      {"X-Content-Type-Options", "nosniff"},
  };
  // The feed host and key belong to the maker's release build; they are settings of the build.
#ifdef TVN_UPDATE_FEED
  ctx.config.updater.endpoints = {TVN_UPDATE_FEED};
#endif
#ifdef TVN_UPDATE_PUBKEY
  ctx.config.updater.pubkey = TVN_UPDATE_PUBKEY;
#endif
  ctx.config.updater.require_signed_version = true;
  ctx.package = {"Calvenmark Tessivane",
                 {1, 0, 0},
                 "Calvenmark Tessivane desktop shell",
                 "calvenmark-tessivane",
                 "Dravenholt"};
  ctx.grant = {{"listen", true, {"main"}}, {"unlisten", true, {"main"}}};
  ctx.assets = std::move(assets);
  return ctx;
}

}  // namespace lib
