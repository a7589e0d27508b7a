/*
 * Carries a catalogue from its name to an open line source and back, and builds the disk prefix of
 * output lines. A failed opening or reading is told on standard error and marked in the caller's
 * FindOutcome, which is set here and never cleared. Closing suits only a catalogue whose opening
 * returned true.
 */
#include "run_shared.h"

#include "../common/shown_text.h"
#include "../platform/platform.h"

void tell_error(std::string_view message) {
    platform::write_standard_error("voldex-find: " + std::string(message) + "\n");
}

bool open_catalogue_file(const std::string& name, OpenCatalogue& catalogue, FindOutcome& outcome) {
    catalogue.name = name;
    if (name == "-") {
        start_source(catalogue.walk.source, platform::standard_input(), false);
        catalogue.standard_input = true;
        return true;
    }
    std::string why;
    auto file = platform::open_for_reading(name, why);
    if (!file) {
        tell_error(shown_name(name) + ": cannot be opened for reading: " + why);
        outcome.error = true;
        return false;
    }
    // Some platforms open a directory for reading without complaint, so it is turned away here,
    // and closed first, since a false return leaves the caller nothing to close.
    if (platform::is_directory(*file)) {
        platform::close(*file);
        tell_error(shown_name(name) + ": is a directory, not a catalogue");
        outcome.error = true;
        return false;
    }
    start_source(catalogue.walk.source, *file, true);
    return true;
}

void close_catalogue_file(OpenCatalogue& catalogue, FindOutcome& outcome) {
    LineSource& source = catalogue.walk.source;
    if (source.read_failed) {
        tell_error(shown_name(catalogue.name) + ": read error");
        outcome.error = true;
    }
    // Standard input was not opened here, so it is left open.
    if (!catalogue.standard_input) platform::close(source.file);
    // The buffers go with the file; what the walk found stays.
    source.buffer = std::vector<char>();
}

void append_shown(std::string& out, const Shown& shown, std::string_view text) {
    if (!shown.safe) {
        out.append(text);
    } else {
        append_terminal_safe(out, text);
    }
}

std::string_view displayed_catalogue(const OpenCatalogue& catalogue) {
    return catalogue.standard_input ? std::string_view("(standard input)") : std::string_view(catalogue.name);
}

void append_disk_prefix(std::string& out, const Shown& shown, const OpenCatalogue& catalogue,
                        std::string_view label, int number) {
    if (shown.several) {
        // The escape sequences are appended directly, since append_shown would turn their ESC into
        // '?' when `safe`.
        if (shown.colour) out.append(catalogue_colour);
        append_shown(out, shown, displayed_catalogue(catalogue));
        if (shown.colour) out.append(colour_end);
        out.append(": ");
    }
    if (shown.colour) out.append(disk_colour);
    append_shown(out, shown, label);
    out += ' ';
    // A plain int would be ambiguous between the two append_decimal overloads.
    append_decimal(out, static_cast<std::int64_t>(number));
    if (shown.colour) out.append(colour_end);
}
