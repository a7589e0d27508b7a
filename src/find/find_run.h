// One run of voldex-find: the catalogues read in the order named, the
// answer written to standard output, errors to standard error.
#pragma once

#include "options.h"
#include "report.h"

// What the run found, for the exit status.
struct FindOutcome {
    bool found = false;  // a match, a disk, a duplicate
    bool error = false;  // a catalogue that could not be read, a failed write
};

// `terminal`: standard output is a terminal; `no_color`: NO_COLOR is set to
// something, which turns automatic colour off.
FindOutcome run_find(const FindOptions& options, bool terminal, bool no_color, Output& out);

// The exit status: 2 on any error, else 0 when something was found, 1 when
// nothing was.
int exit_status(const FindOutcome& outcome);
