// Program end with an 8-bit exit status.
#include <cstdlib>

#include "platform.h"

namespace platform {

void end_program(int status) { std::exit(status & 0xFF); }

}  // namespace platform
