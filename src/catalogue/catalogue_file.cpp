#include "catalogue_file.h"

#include <algorithm>

CatalogueFile open_catalogue(const RunSettings& settings) {
    CatalogueFile catalogue;
    catalogue.path = settings.catalogue_path;
    auto file = platform::open_for_appending(catalogue.path);
    if (!file) {
        platform::console_write("\nCan't open output file " + catalogue.path + "\n");
        platform::end_program(255);
    }
    catalogue.file = *file;
    return catalogue;
}

void append_text(Section& section, std::string_view text) {
    constexpr std::size_t piece_size = 256 * 1024;
    while (!text.empty()) {
        // Room for at least one character and a CR LF, without growing.
        if (section.pieces.empty() || section.pieces.back().size() + 3 > piece_size) {
            section.pieces.emplace_back().reserve(piece_size);
        }
        std::string& piece = section.pieces.back();
        std::string_view fits = text.substr(0, piece_size - piece.size() - 2);
        std::size_t run = std::min(fits.find('\n'), fits.size());
        piece.append(fits.substr(0, run));
        text.remove_prefix(run);
        if (!text.empty() && text.front() == '\n') {
            piece += "\r\n";
            text.remove_prefix(1);
        }
    }
}

void write_section(CatalogueFile& catalogue, const Section& section) {
    // A terminating signal waits until the section is in the file whole.
    platform::hold_signals();
    auto length_before = platform::regular_file_length(catalogue.file);
    bool written = platform::write_all(catalogue.file, section.pieces) && platform::sync(catalogue.file);
    if (!written) {
        // Only whole sections stay in the file; a pipe or device keeps what
        // it has taken, as there is nothing to cut back.
        if (length_before) platform::truncate_to(catalogue.file, *length_before);
        platform::close(catalogue.file);
        platform::console_write("\nCan't write output file " + catalogue.path + "\n");
        platform::end_program(255);
    }
    platform::release_signals();
}

void close_catalogue(CatalogueFile& catalogue) { platform::close(catalogue.file); }
