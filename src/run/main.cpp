// voldex: catalogues the files of a series of disks into one text file.
// Arguments are ignored; everything is asked on the console.
#include "../platform/platform.h"
#include "driver.h"

int main() {
    platform::start_program();
    // A run in a window of its own ends with its statistics or a message,
    // which must stay on the screen until read.
    platform::keep_own_window_at_end();
    platform::InputReader in;
    run_voldex(in);
}
