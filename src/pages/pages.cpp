#include "pages/pages.h"

namespace pages {

std::optional<std::string> page_address(std::string_view page) {
  if (page != "license" && page != "privacy") return std::nullopt;
  return std::string(TVN_SITE_PAGES) + "/" + std::string(page);
}

tl::expected<void, std::string> open_page(platform::DesktopHandlers& handlers,
                                          std::string_view page) {
  const auto address = page_address(page);
  if (!address) return tl::make_unexpected(std::string("Tessivane cannot open that page."));
  // Whatever stops the browser from being asked, the user is told where the page is.
  if (!handlers.open_web_page(*address)) {
    return tl::make_unexpected("The page could not be opened. It is at " + *address + ".");
  }
  return {};
}

}  // namespace pages
