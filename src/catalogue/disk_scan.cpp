#include "disk_scan.h"

#include <new>

#include "entry_line.h"
#include "packed_date.h"

std::string search_directory_for(const std::string& pattern) {
    if (pattern == "A:*.*") {
        return platform::environment_value("VOLDEX_DRIVE_A").value_or(platform::default_drive_directory('A'));
    }
    if (pattern == "B:*.*") {
        return platform::environment_value("VOLDEX_DRIVE_B").value_or(platform::default_drive_directory('B'));
    }
    return ".";
}

void catalogue_entry(const platform::FoundFile& entry, const RunSettings& settings,
                     const DescriptionList& list, RunTally& run, DiskTally& disk,
                     ProgressMark& mark, Section& section, EntryScratch& scratch) {
    add(disk.bytes, entry.size);
    PackedDate date = pack_date(entry.year, entry.month, entry.day);
    auto description = find_description(list, entry.name, settings.description_column, scratch.cursor);
    if (description) {
        ++run.files_with_description;
        tick(mark, 1);
    } else {
        ++run.files_without_description;
    }
    scratch.line.clear();
    append_entry_line(scratch.line, entry.name, entry.size, date, description);
    append_text(section, scratch.line);
}

namespace {

constexpr const char* out_of_memory_message = "\nOut of memory cataloguing the disk\n";
constexpr const char* directory_failure_message = "\nCan't get directory info!\n";

[[noreturn]] void fail(CatalogueFile& catalogue, const char* message) {
    close_catalogue(catalogue);  // which may have a line to show first
    platform::console_write(message);
    platform::end_program(255);
}

// Lists the disk into its section, file by file. False when memory ran out,
// in the directory search or while the section grew, or when the search
// could not read an entry's details; the section is then incomplete and
// must not be written.
bool assemble_section(const RunSettings& settings, const DescriptionList& list, RunTally& run,
                      DiskTally& disk, ProgressMark& mark, platform::DirectorySearch& search,
                      platform::FoundFile& entry, Section& section) try {
    append_text(section, disk_heading(settings.category_label, settings.disk_number));
    platform::console_write("\n\n Finding file matches  ");
    EntryScratch scratch;
    do {
        ++disk.files_found;
        catalogue_entry(entry, settings, list, run, disk, mark, section, scratch);
    } while (platform::find_next(search, entry));
    if (search.out_of_memory || search.unreadable) return false;
    append_text(section, disk_footer(disk.files_found, disk.bytes));
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

}  // namespace

void scan_disk(const RunSettings& settings, const DescriptionList& list, RunTally& run,
               DiskTally& disk, ProgressMark& mark, CatalogueFile& catalogue) {
    platform::DirectorySearch search;
    platform::FoundFile entry;
    if (!platform::find_first(search_directory_for(settings.search_pattern), search, entry)) {
        if (search.out_of_memory) fail(catalogue, out_of_memory_message);
        fail(catalogue, directory_failure_message);
    }
    ++run.disks_processed;
    Section section;
    if (!assemble_section(settings, list, run, disk, mark, search, entry, section)) {
        // What was assembled goes back first, so that the message can be
        // shown; the catalogue keeps only the disks before this one.
        section = Section{};
        bool unreadable = search.unreadable && !search.out_of_memory;
        platform::close_search(search);
        fail(catalogue, unreadable ? directory_failure_message : out_of_memory_message);
    }
    write_section(catalogue, section, settings.category_label, settings.disk_number);
    add(run.total_bytes, disk.bytes);
    disk = DiskTally{};
}
