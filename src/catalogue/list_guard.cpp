#include "list_guard.h"

#include "../common/shown_text.h"

bool is_description_list(platform::File catalogue, const std::string& list_path) {
    // A pipe or a device as both is no file that the next run would read
    // back wrongly. The list is named, not opened: an open of a FIFO would
    // wait for its other end.
    if (!platform::regular_file_length(catalogue)) return false;
    auto list = platform::identity_at(list_path);
    return list && platform::identity_of(catalogue) == list;
}

void refuse_description_list(CatalogueFile& catalogue, const RunSettings& settings) {
    if (!is_description_list(catalogue.file, settings.description_list_path)) return;
    platform::close(catalogue.file);
    platform::console_write("\nCan't write output file " + shown_name(catalogue.path) + "\n");
    platform::console_write("The catalogue is the description list: nothing was written to it.\n");
    platform::end_program(255);
}
