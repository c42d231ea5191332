// The check at launch whether the program runs from a disk image, with the offer to move into the
// Applications folder. This platform installs programs from packages, never from a disk image, so
// the check returns at once; the move's logic (move.h) runs against its system interface and is
// exercised with fakes.
#pragma once

namespace desktop {
class App;
}

namespace install {

inline void at_launch(desktop::App&) {}

}  // namespace install
