// The agreement and privacy pages of the maker's web site, opened in the user's browser. The two
// addresses are fixed in the program at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/desktop_handlers.h"

namespace pages {

// The address of "license" or "privacy" (compared byte for byte), else none.
std::optional<std::string> page_address(std::string_view page);

// The body of tvn_open_page once `page` is read: "Tessivane cannot open that page." for another
// name (nothing is started); "The page could not be opened. It is at {address}." when the
// desktop has no browser for it or it cannot be started.
tl::expected<void, std::string> open_page(platform::DesktopHandlers& handlers,
                                          std::string_view page);

}  // namespace pages
