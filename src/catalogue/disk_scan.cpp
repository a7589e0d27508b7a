#include "disk_scan.h"

#include <new>

#include "entry_line.h"
#include "packed_date.h"
#include "../common/shown_text.h"

namespace {

// The drive letter a search pattern names, or 0 for the working directory.
char drive_of(const std::string& pattern) {
    if (pattern == "A:*.*") return 'A';
    if (pattern == "B:*.*") return 'B';
    return 0;
}

std::string drive_variable(char drive) { return std::string("VOLDEX_DRIVE_") + drive; }

}  // namespace

std::string search_directory_for(const std::string& pattern) {
    const char drive = drive_of(pattern);
    if (drive == 0) return ".";
    return platform::environment_value(drive_variable(drive)).value_or(platform::default_drive_directory(drive));
}

std::string drive_failure_note(const std::string& pattern) {
    const char drive = drive_of(pattern);
    if (drive == 0) return {};
    const std::string variable = drive_variable(drive);
    const std::string head = std::string("voldex: drive ") + drive + " stands for ";
    const auto value = platform::environment_value(variable);
    if (!value) {
        return head + shown_name(platform::default_drive_directory(drive)) + "; set " + variable +
               " to use another directory.\n";
    }
    if (value->empty()) return head + "no directory: " + variable + " is set but empty.\n";
    return head + shown_name(*value) + ", as " + variable + " says.\n";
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

[[noreturn]] void fail(CatalogueFile& catalogue, const char* message, const std::string& note = {}) {
    close_catalogue(catalogue);  // which may have a line to show first
    platform::console_write(message);
    platform::write_standard_error(note);
    platform::end_program(255);
}

// The directory failure, with the note that tells which directory a drive
// stands for: the drive screen suggests A, which on a machine without a
// floppy names a directory that is not there.
[[noreturn]] void fail_directory(CatalogueFile& catalogue, const RunSettings& settings) {
    std::string note;
    try {
        note = drive_failure_note(settings.search_pattern);
    } catch (const std::bad_alloc&) {
        // The message on the screen is what counts; the note is left out.
    }
    fail(catalogue, directory_failure_message, note);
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
        fail_directory(catalogue, settings);
    }
    ++run.disks_processed;
    Section section;
    if (!assemble_section(settings, list, run, disk, mark, search, entry, section)) {
        // What was assembled goes back first, so that the message can be
        // shown; the catalogue keeps only the disks before this one.
        section = Section{};
        bool unreadable = search.unreadable && !search.out_of_memory;
        platform::close_search(search);
        if (unreadable) fail_directory(catalogue, settings);
        fail(catalogue, out_of_memory_message);
    }
    write_section(catalogue, section, settings.category_label, settings.disk_number);
    add(run.total_bytes, disk.bytes);
    disk = DiskTally{};
}
