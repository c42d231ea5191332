// The application configuration compiled into the program: identity, the one window, the pages'
// security policy and extra headers, the command grant, the updater settings and the asset table.
// Built once on the configuration thread; read-only afterwards.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app.h"
#include "lib/assets.h"

namespace lib {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string description;
  std::string package_name;
  std::string authors;
};

struct CommandGrant {
  std::string command;               // a service command of the host: "listen" or "unlisten"
  bool local_only = true;            // pages of the application-local origin only
  std::vector<std::string> windows;  // window label patterns
};

struct SecurityPolicy {
  std::string csp;  // eleven directives joined by "; "
  bool amend_with_hashes = true;
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<desktop::WindowConfig> windows;
  SecurityPolicy security;
  UpdaterSettings updater;
};

// The configuration holds the command grant and no permission catalog: this host has none of the
// platform services such a catalog would describe, and the grant alone decides.
struct ShellContext {
  ShellConfig config;
  PackageIdentity package;
  std::vector<CommandGrant> grant;
  std::shared_ptr<const AssetTable> assets;
};

ShellContext build_shell_context(std::shared_ptr<const AssetTable> assets);

// The pages' policy text, as every HTML response carries it before the script hashes are added.
std::string content_security_policy();

}  // namespace lib
