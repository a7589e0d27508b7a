// The run shared by voldex-find's commands: the options read into how the
// run shows what it finds, each catalogue opened in turn and given to the
// command asked for (search.cpp, disk_list.cpp, duplicates.cpp), the
// output's end and the exit status.
#include "find_run.h"

#include <new>

#include "../common/shown_text.h"
#include "../platform/platform.h"
#include "disk_list.h"
#include "duplicates.h"
#include "matcher.h"
#include "run_shared.h"
#include "search.h"

namespace {

FindOutcome run_commands(const FindOptions& options, bool terminal, bool no_color, Output& out) {
    FindOutcome outcome;
    Shown shown;
    shown.format = options.format;
    shown.several = options.catalogues.size() > 1;
    const bool text = options.format == OutputFormat::text;
    shown.colour = text && (options.colour == ColourWhen::always ||
                            (options.colour == ColourWhen::automatic && terminal && !no_color));
    shown.safe = text && (terminal || shown.colour);
    out.line_by_line = terminal;
    out.screen_safe = terminal && !text;

    std::vector<OpenCatalogue> catalogues(options.catalogues.size());
    if (options.task == FindTask::duplicates || options.task == FindTask::single_copy) {
        find_copies(options, shown, catalogues, outcome, out);
    } else {
        Matcher matcher;
        PlaceScan scan;
        SearchRun run;
        if (options.task == FindTask::search) {
            std::string error;
            if (!compile_matcher(options, matcher, error)) {
                tell_error(error);
                outcome.error = true;
                return outcome;
            }
            // The fast scan looks for one pattern's required bytes: not for
            // several patterns, regular expressions or -v.
            const bool one = matcher.globs.size() == 1 && matcher.regexes.empty() && !matcher.invert;
            run.options = &options;
            run.matcher = &matcher;
            run.shown = &shown;
            run.scan = one && plan_scan(matcher.globs[0], scan) ? &scan : nullptr;
            start_search(run, out);
        } else {
            start_disk_list(shown, out);
        }
        DiskList disks;
        for (std::size_t i = 0; i < options.catalogues.size() && !stopped(out) && !run.done; ++i) {
            OpenCatalogue& catalogue = catalogues[i];
            if (!open_catalogue_file(options.catalogues[i], catalogue, outcome)) continue;
            if (options.task == FindTask::search) {
                search_catalogue(run, catalogue, outcome, out);
            } else {
                list_disks(options.filter, shown, disks, catalogue, outcome, out);
            }
            close_catalogue_file(catalogue, outcome);
            // What the catalogue's search found is out before the next is read.
            flush(out);
        }
        if (options.task == FindTask::search) end_search(run, outcome, out);
    }
    flush(out);
    if (out.failed) {
        tell_error("cannot write to standard output");
        outcome.error = true;
    }
    return outcome;
}

}  // namespace

FindOutcome run_find(const FindOptions& options, bool terminal, bool no_color, Output& out) {
    try {
        return run_commands(options, terminal, no_color, out);
    } catch (const std::bad_alloc&) {
        // What was being written is dropped whole, never a part of a line:
        // what went out before is whole lines. The message is made without
        // a byte more of memory.
        std::string().swap(out.pending);
        platform::write_standard_error("voldex-find: out of memory\n");
        FindOutcome outcome;
        outcome.error = true;
        return outcome;
    }
}

int exit_status(const FindOutcome& outcome) {
    if (outcome.error) return 2;
    return outcome.found ? 0 : 1;
}
