// Run-time internals shared between its modules; program code does not use them.
#pragma once

namespace platform::runtime::detail {

// Ends the program with code 255 when a Ctrl-Break was noted since the last check.
void CheckBreak();

}  // namespace platform::runtime::detail
