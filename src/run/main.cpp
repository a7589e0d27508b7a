// voldex: catalogues the files of a series of disks into one text file.
// Arguments are ignored; everything is asked on the console.
#include "../platform/platform.h"
#include "driver.h"

int main() {
    platform::start_program();
    platform::InputReader in;
    run_voldex(in);
}
