/*
 * Runs one whole session: the answers fill the settings, which then steer the loading of the list,
 * the opening of the catalogue and each scan. The list, the run's tally and the open catalogue are
 * shared by all disks of the loop.
 */
#include "driver.h"

#include "../catalogue/catalogue_file.h"
#include "../catalogue/disk_scan.h"
#include "../catalogue/summary.h"
#include "../catalogue/tally.h"
#include "../descriptions/description_list.h"
#include "description_column.h"
#include "dialogue.h"
#include "../common/progress_mark.h"
#include "../common/screen.h"
#include "../common/settings.h"

namespace {

bool another_disk_wanted(platform::InputReader& in) {
    platform::console_write("\n\n\a Finished!\n\n\n");
    const char* question =
        "If you want to process another disk, put new disk in the drive\n"
        "and press 'y'.  If not, press any other key now.\n\n";
    platform::console_write(question);
    // The key stays an int because ended input gives -1, which counts as a no and so ends the disk
    // loop.
    int key = platform::read_key_with_echo(in, question);
    return key == 'y' || key == 'Y';
}

}  // namespace

void run_voldex(platform::InputReader& in) {
    RunSettings settings;
    RunTally run;
    DiskTally disk;
    ProgressMark mark;
    DescriptionList list;

    clear_screen();
    settings.description_column = description_column_from(platform::environment_value("COLM"));
    ask_drive_and_paths(settings, in);
    ask_label_and_number(settings, in);
    load_description_list(settings, mark, list);
    CatalogueFile catalogue = open_catalogue(settings);

    for (;;) {
        clear_screen();
        scan_disk(settings, list, run, disk, mark, catalogue);
        erase(mark);
        show_recovery_notice(catalogue);
        if (!another_disk_wanted(in)) break;
        // The sum is an int and is cut back to 16 bits, so 32767 is followed by -32768.
        settings.disk_number = static_cast<std::int16_t>(settings.disk_number + 1);
    }
    clear_screen();
    // Closing comes before the check below because both ways out end the program.
    close_catalogue(catalogue);

    if (run.files_with_description == 0) {
        platform::console_write("\n\n\nNo files processed!!!\n\n\n\n\a\a");
        platform::end_program(1);
    }
    show_summary(run);
    release_description_list(list);
    platform::end_program(0);
}
