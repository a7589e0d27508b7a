#include "catalogue_record.h"

#include <algorithm>
#include <utility>

namespace {

// The text that shows the lines not yet shown.
std::string notice_text(const CatalogueFile& catalogue) {
    std::string text = "\n";
    for (const std::string& line : catalogue.notices) text += "\n" + line;
    return text;
}

}  // namespace

void tell_once(CatalogueFile& catalogue, std::string line) {
    auto has = [&line](const std::vector<std::string>& lines) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    if (has(catalogue.told) || has(catalogue.notices)) return;
    catalogue.notices.push_back(std::move(line));
    // Ended before the screen shows them, the run still ends on them, on a
    // line of their own.
    platform::keep_notice(notice_text(catalogue) + "\n");
}

void show_recovery_notice(CatalogueFile& catalogue) {
    if (catalogue.notices.empty()) return;
    platform::console_write(notice_text(catalogue));
    platform::keep_notice({});
    for (std::string& line : catalogue.notices) catalogue.told.push_back(std::move(line));
    catalogue.notices.clear();
}

bool sync_catalogue(CatalogueFile& catalogue) {
    if (!platform::sync(catalogue.file)) return false;
    catalogue.flushed = platform::stamp_of(catalogue.file);
    return true;
}

bool flush_catalogue(CatalogueFile& catalogue) {
    // The stamp changes with every write to the file, whoever makes it.
    if (catalogue.flushed && platform::stamp_of(catalogue.file) == catalogue.flushed) return true;
    return sync_catalogue(catalogue);
}

std::uint64_t sum_section(Section& section) {
    for (; section.summed_piece < section.pieces.size(); ++section.summed_piece, section.summed_bytes = 0) {
        std::string_view piece = section.pieces[section.summed_piece];
        add_to(section.sum, piece.substr(section.summed_bytes));
        // The last piece may still grow: the place stays within it.
        if (section.summed_piece + 1 == section.pieces.size()) {
            section.summed_bytes = piece.size();
            break;
        }
    }
    return value_of(section.sum);
}
