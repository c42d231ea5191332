/*
** How a file-system failure is worded for the user.
**
** A refused permission and a full disk are the two failures a user can act on, so they get their
** own sentences; everything else quotes the system's description.
*/
#include <string>

#include "storage/layout/layout.h"

namespace storage::layout {

std::string io_message(std::string_view action, const std::error_code& error) {
  const std::string what(action);
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return "Tessivane is not allowed to " + what + ": " + error.message();
  }
  if (error == std::errc::no_space_on_device) {
    return "The disk is full, so Tessivane could not " + what +
           ". Nothing already saved was changed.";
  }
  return "Tessivane could not " + what + ": " + error.message();
}

}  // namespace storage::layout
