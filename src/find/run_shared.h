// What voldex-find's commands share: how the run shows what it finds, the
// catalogues as they are opened and walked, and its messages.
#pragma once

#include <string>
#include <string_view>

#include "../catalogue/catalogue_reader.h"
#include "find_run.h"
#include "options.h"
#include "report.h"

// How the run shows what it finds.
struct Shown {
    OutputFormat format = OutputFormat::text;
    bool colour = false;
    bool safe = false;        // control bytes as '?': on a terminal, or in colour
    bool several = false;     // several catalogues: each line names its own
};

// A catalogue opened for the walk.
struct OpenCatalogue {
    std::string name;  // as named on the command line
    CatalogueWalk walk;
    bool standard_input = false;
};

constexpr std::string_view match_colour = "\033[1;31m";
constexpr std::string_view disk_colour = "\033[36m";
constexpr std::string_view catalogue_colour = "\033[35m";
constexpr std::string_view colour_end = "\033[m";

// "voldex-find: MESSAGE" on standard error. Names and patterns in it are
// given through shown_name, so that none can send the terminal sequences.
void tell_error(std::string_view message);

// Opens the catalogue named (standard input for "-"); false, told, when it
// cannot be read.
bool open_catalogue_file(const std::string& name, OpenCatalogue& catalogue, FindOutcome& outcome);
// Closes it, telling a read error met on the way.
void close_catalogue_file(OpenCatalogue& catalogue, FindOutcome& outcome);

// Text as the run shows it: control bytes as '?' where `safe`.
void append_shown(std::string& out, const Shown& shown, std::string_view text);

// The catalogue's name as lines show it.
std::string_view displayed_catalogue(const OpenCatalogue& catalogue);

// "CATALOGUE: LABEL N" (the catalogue's name only with several), coloured
// where the run colours.
void append_disk_prefix(std::string& out, const Shown& shown, const OpenCatalogue& catalogue,
                        std::string_view label, int number);
