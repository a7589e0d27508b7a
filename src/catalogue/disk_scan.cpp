#include "disk_scan.h"

#include <algorithm>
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

// The room a part's lines are expected to take: each name in its column,
// the size and the date, and the marker's length and a little more for a
// description. Room left over is memory taken for nothing; a part that
// needs more goes on in a piece its reader takes.
std::size_t expected_room(std::size_t files, std::size_t name_bytes) {
    constexpr std::size_t rest = 1 + size_width + 1 + 8 + 2 + no_description_marker.size() + 2;
    return std::max(files * name_width, name_bytes) + files * (rest + 2) + 256;
}

// Room for a line of a long name and a description of a whole record; a
// longer one takes more as it comes.
constexpr std::size_t long_line = 256;

// What became of the work on one part of the disk's files: its entry
// lines, in the catalogue's form, and its counts.
struct PartResult {
    Section lines;
    std::string line;  // where each line is built first
    std::int64_t files = 0;
    std::int64_t described = 0;
    ByteTotal bytes;
    bool unreadable = false;  // it ended on a file whose details could not be read
    bool out_of_memory = false;
};

// The disk's section as its parts are worked on: the parts' lines built
// on as many threads as the directory search has, and taken into the
// section, counted and told on the screen here, in the parts' order, so
// that the section and the marks come as if the files had been taken one by
// one.
struct SectionWork {
    const RunSettings& settings;
    const DescriptionList& list;
    platform::DirectorySearch& search;
    RunTally& run;
    DiskTally& disk;
    ProgressMark& mark;
    Section& section;
    std::vector<PartResult> parts;
    bool found_files = false;  // "Finding file matches" has been shown
    bool unreadable = false;
    bool out_of_memory = false;
};

// One part's lines, each description found by a cursor that starts from
// the list's first record for the part's first file and moves on with the
// names after it.
void assemble_part(void* context, std::size_t part) {
    auto& w = *static_cast<SectionWork*>(context);
    PartResult& result = w.parts[part];
    try {
        DescriptionCursor cursor;
        std::string& line = result.line;
        platform::PartWalk walk = platform::walk_part(w.search, part);
        platform::ListedFile file;
        while (platform::next_in_part(w.search, walk, file)) {
            ++result.files;
            add(result.bytes, file.size);
            auto description = find_description(w.list, file.name, w.settings.description_column, cursor);
            if (description) ++result.described;
            line.clear();
            append_entry_line(line, file.name, file.size, pack_date(file.year, file.month, file.day), description);
            append_text(result.lines, line);
        }
        result.unreadable = walk.unreadable;
        result.out_of_memory = walk.out_of_memory;
    } catch (const std::bad_alloc&) {
        result.out_of_memory = true;
    }
}

// The line that tells the disk's files are being found, shown once the
// first file is.
void found_a_file(SectionWork& w) {
    if (w.found_files) return;
    platform::console_write("\n\n Finding file matches  ");
    w.found_files = true;
}

// Takes a part's lines into the section; false once the section cannot
// be had whole.
bool take_part(void* context, std::size_t part) {
    auto& w = *static_cast<SectionWork*>(context);
    PartResult& result = w.parts[part];
    if (result.files > 0) found_a_file(w);
    tick_times(w.mark, 1, result.described);
    w.disk.files_found += result.files;
    add(w.disk.bytes, result.bytes);
    w.run.files_with_description += result.described;
    w.run.files_without_description += result.files - result.described;
    try {
        w.section.pieces.reserve(w.section.pieces.size() + result.lines.pieces.size());
        for (std::string& piece : result.lines.pieces) w.section.pieces.push_back(std::move(piece));
        // The journal's checksum of the section, taken here while the
        // readers build the parts after this one.
        sum_section(w.section);
    } catch (const std::bad_alloc&) {
        result.out_of_memory = true;
    }
    result.lines = Section{};
    w.unreadable = result.unreadable;
    w.out_of_memory = result.out_of_memory;
    return !w.unreadable && !w.out_of_memory;
}

// Before this thread waits for the readers: the screen shows the mark the
// count has reached, not an older one, however long the wait.
void waiting_for_parts(void* context) { draw_pending(static_cast<SectionWork*>(context)->mark); }

// Unless whole, the section is incomplete and must not be written: the
// directory failed (no ordinary file came before the end, or a file's
// details could not be read), or memory ran out.
enum class Assembled { whole, directory_failed, out_of_memory };

// Lists the disk's files into its section.
Assembled assemble_section(const RunSettings& settings, const DescriptionList& list, RunTally& run,
                           DiskTally& disk, ProgressMark& mark, platform::DirectorySearch& search,
                           Section& section) {
    SectionWork w{settings, list, search, run, disk, mark, section, {}};
    // Told at once where the listing is sure to yield a file, before the
    // memory the lines take is asked for.
    if (platform::yields_a_file(search)) found_a_file(w);
    try {
        append_text(section, disk_heading(settings.category_label, settings.disk_number));
        w.parts.resize(platform::part_count(search));
        // The room for each part's lines comes from this thread's memory,
        // which the listing's last steps have just given back to, rather
        // than from memory of each reader's own: the readers need none.
        for (std::size_t part = 0; part < w.parts.size(); ++part) {
            reserve_piece(w.parts[part].lines,
                          expected_room(platform::part_size(search, part), platform::part_name_bytes(search, part)));
            w.parts[part].line.reserve(long_line);
        }
    } catch (const std::bad_alloc&) {
        return Assembled::out_of_memory;
    }
    platform::work_on_parts(search, &w, assemble_part, take_part, waiting_for_parts);
    // The disk's last mark, whatever comes next: the section's writing may
    // wait (for the catalogue's lock, for a slow device).
    draw_pending(mark);
    w.parts = std::vector<PartResult>();
    if (w.out_of_memory) return Assembled::out_of_memory;
    if (!w.found_files || w.unreadable) return Assembled::directory_failed;
    try {
        append_text(section, disk_footer(disk.files_found, disk.bytes));
    } catch (const std::bad_alloc&) {
        return Assembled::out_of_memory;
    }
    return Assembled::whole;
}

}  // namespace

void scan_disk(const RunSettings& settings, const DescriptionList& list, RunTally& run,
               DiskTally& disk, ProgressMark& mark, CatalogueFile& catalogue) {
    platform::DirectorySearch search;
    if (!platform::list_directory(search_directory_for(settings.search_pattern), search)) {
        if (search.out_of_memory) fail(catalogue, out_of_memory_message);
        fail_directory(catalogue, settings);
    }
    ++run.disks_processed;
    Section section;
    Assembled assembled = assemble_section(settings, list, run, disk, mark, search, section);
    if (assembled != Assembled::whole) {
        // What was assembled goes back first, so that the message can be
        // shown; the catalogue keeps only the disks before this one.
        section = Section{};
        platform::close_search(search);
        if (assembled == Assembled::out_of_memory) fail(catalogue, out_of_memory_message);
        fail_directory(catalogue, settings);
    }
    write_section(catalogue, section, settings.category_label, settings.disk_number);
    platform::close_search(search);
    add(run.total_bytes, disk.bytes);
    disk = DiskTally{};
}
