// The run shared by voldex-find's commands: the options read into how the
// run shows what it finds, each catalogue opened in turn and given to the
// command asked for (search.cpp, disk_list.cpp, duplicates.cpp), the
// output's end and the exit status.
#include "find_run.h"

#include <optional>

#include "../common/shown_text.h"
#include "disk_list.h"
#include "duplicates.h"
#include "run_shared.h"
#include "search.h"

FindOutcome run_find(const FindOptions& options, bool terminal, bool no_color, Output& out) {
    FindOutcome outcome;
    Shown shown;
    shown.format = options.format;
    shown.several = options.catalogues.size() > 1;
    const bool text = options.format == OutputFormat::text;
    shown.colour = text && (options.colour == ColourWhen::always ||
                            (options.colour == ColourWhen::automatic && terminal && !no_color));
    shown.safe = text && (terminal || shown.colour);
    out.line_by_line = terminal;

    std::optional<Pattern> pattern;
    PlaceScan scan;
    bool scanned = false;
    if (options.task == FindTask::search) {
        std::string why;
        pattern = compile_pattern(options.pattern, options.case_sensitive, why);
        if (!pattern) {
            tell_error("bad pattern '" + shown_name(options.pattern) + "': " + why);
            outcome.error = true;
            return outcome;
        }
        scanned = plan_scan(*pattern, scan);
    }
    if (options.format == OutputFormat::csv) {
        if (options.task == FindTask::search && !options.count) emit(out, search_csv_header);
        if (options.task == FindTask::disks) emit(out, disk_list_csv_header);
        if (options.task == FindTask::duplicates) emit(out, duplicates_csv_header);
    }

    std::vector<OpenCatalogue> catalogues(options.catalogues.size());
    if (options.task == FindTask::duplicates) {
        find_duplicates(options.catalogues, shown, catalogues, outcome, out);
    } else {
        for (std::size_t i = 0; i < options.catalogues.size() && !stopped(out); ++i) {
            OpenCatalogue& catalogue = catalogues[i];
            if (!open_catalogue_file(options.catalogues[i], catalogue, outcome)) continue;
            if (options.task == FindTask::search) {
                search_catalogue(options, *pattern, scanned ? &scan : nullptr, shown, catalogue, outcome, out);
            } else {
                list_disks(shown, catalogue, outcome, out);
            }
            close_catalogue_file(catalogue, outcome);
            // What the catalogue's search found is out before the next is read.
            flush(out);
        }
    }
    flush(out);
    if (out.failed) {
        tell_error("cannot write to standard output");
        outcome.error = true;
    }
    return outcome;
}

int exit_status(const FindOutcome& outcome) {
    if (outcome.error) return 2;
    return outcome.found ? 0 : 1;
}
