#include "disk_list.h"

const char* const disk_list_csv_header =
    "catalogue,line,label,disk,files,bytes,footer_files,footer_bytes,complete,footer_agrees,unreadable\r\n";

namespace {

void append_plural(std::string& out, std::uint64_t n, std::string_view one, std::string_view many) {
    append_decimal(out, n);
    out += ' ';
    out.append(n == 1 ? one : many);
}

void report_disk(const Shown& shown, const OpenCatalogue& catalogue, const DiskSection& disk, Output& out) {
    std::string& text = out.pending;
    const std::string bytes = decimal_text(disk.entry_bytes);
    const bool agrees = footer_agrees(disk);
    if (shown.format == OutputFormat::csv) {
        append_csv_field(text, displayed_catalogue(catalogue));
        text += ',';
        append_decimal(text, disk.heading_line);
        text += ',';
        append_csv_field(text, disk.label);
        text += ',';
        append_decimal(text, static_cast<std::int64_t>(disk.number));
        text += ',';
        append_decimal(text, disk.entries);
        text += ',';
        text += bytes;
        text += ',';
        if (disk.footer) append_decimal(text, disk.footer->files);
        text += ',';
        if (disk.footer) text += decimal_text(disk.footer->bytes);
        text.append(disk.footer ? ",true," : ",false,");
        text.append(agrees ? "true," : "false,");
        append_decimal(text, disk.unreadable);
        text.append("\r\n");
    } else if (shown.format == OutputFormat::json) {
        text.append("{\"catalogue\":");
        append_json_string(text, displayed_catalogue(catalogue));
        text.append(",\"line\":");
        append_decimal(text, disk.heading_line);
        text.append(",\"label\":");
        append_json_string(text, disk.label);
        text.append(",\"disk\":");
        append_decimal(text, static_cast<std::int64_t>(disk.number));
        text.append(",\"files\":");
        append_decimal(text, disk.entries);
        text.append(",\"bytes\":");
        text += bytes;
        text.append(",\"footer_files\":");
        if (disk.footer) {
            append_decimal(text, disk.footer->files);
        } else {
            text.append("null");
        }
        text.append(",\"footer_bytes\":");
        text += disk.footer ? decimal_text(disk.footer->bytes) : std::string("null");
        text.append(disk.footer ? ",\"complete\":true" : ",\"complete\":false");
        text.append(agrees ? ",\"footer_agrees\":true" : ",\"footer_agrees\":false");
        text.append(",\"unreadable\":");
        append_decimal(text, disk.unreadable);
        text.append("}\n");
    } else {
        append_disk_prefix(text, shown, catalogue, disk.label, disk.number);
        text.append(": ");
        append_plural(text, disk.entries, "file", "files");
        text.append(", ");
        text += bytes;
        text.append(" bytes, ");
        if (!disk.footer) {
            text.append("incomplete (no footer)");
        } else if (agrees) {
            text.append("footer agrees");
        } else {
            text.append("footer says ");
            append_plural(text, disk.footer->files, "file", "files");
            text.append(", ");
            text += decimal_text(disk.footer->bytes);
            text.append(" bytes");
        }
        if (disk.unreadable > 0) {
            text.append(", ");
            append_plural(text, disk.unreadable, "unreadable line", "unreadable lines");
        }
        text += '\n';
    }
    emitted(out);
}

}  // namespace

void list_disks(const Shown& shown, OpenCatalogue& catalogue, FindOutcome& outcome, Output& out) {
    CatalogueWalk& walk = catalogue.walk;
    walk.entries_wanted = false;
    auto report_closed = [&] {
        if (!walk.tracker.just_closed) return;
        report_disk(shown, catalogue, walk.tracker.closed, out);
        walk.tracker.just_closed = false;
        outcome.found = true;
    };
    while (!stopped(out) && walk_line(walk)) report_closed();
    end_of_catalogue(walk.tracker);
    report_closed();
}
