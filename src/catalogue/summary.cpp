#include "summary.h"

#include <cmath>
#include <cstdio>

#include "../platform/platform.h"
#include "entry_line.h"

namespace {

constexpr std::string_view thank_you = "Thank-you for using VOLDEX1.EXE.";
constexpr std::size_t thank_you_column = 21;  // spaces before it

// A credit line centred under the thank-you text.
std::string centred(std::string_view text) {
    std::size_t indent = thank_you_column;
    if (text.size() < thank_you.size()) indent += (thank_you.size() - text.size()) / 2;
    std::string line = "\n";
    line.append(indent, ' ');
    line += text;
    return line;
}

std::string count(std::int64_t value, std::size_t width) {
    return pad_left(std::to_string(value), width);
}

}  // namespace

std::string fixed_one_decimal(float value, std::size_t width) {
    // A float times 10 is exact in double precision (24 + 4 bits), so the
    // halfway test below sees the value as it is held, not a rounded copy.
    double tenths = std::fabs(static_cast<double>(value)) * 10.0;
    double whole = std::floor(tenths);
    if (tenths - whole >= 0.5) whole += 1.0;
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", whole);
    const std::string all = pad_left(digits, 2, '0');  // at least "0d"
    std::string text = std::signbit(value) ? "-" : "";
    text.append(all, 0, all.size() - 1);
    text += '.';
    text += all.back();
    return pad_left(text, width);
}

std::string summary_text(const RunTally& run) {
    const std::int64_t all_files = run.files_with_description + run.files_without_description;
    // Both divisions are by counts of at least 1: the run's end check and a
    // disk's successful search come first.
    const float average_size = static_cast<float>(as_double(run.total_bytes) /
                                                  static_cast<double>(all_files));
    const float files_per_disk = static_cast<float>(static_cast<double>(all_files) /
                                                    static_cast<double>(run.disks_processed));
    std::string s = "\033[2J\033[B";
    s += "\n" + std::string(thank_you_column, ' ') + std::string(thank_you);
    s += centred("Made by the voldex developers.");
    s += centred("Read about it in its README.");
    s += centred("Report problems as issues.") + "\n\n";
    s += "\n\t Total number of files with descriptions:    " + count(run.files_with_description, 6) + "  files";
    s += "\n\t Total number of files without descriptions: " + count(run.files_without_description, 6) + "  files";
    s += "\n\t Total number of files processed:            " + count(all_files, 6) + "  files";
    s += "\n\t Total number of disks processed:            " + count(run.disks_processed, 6) + "  disks";
    s += "\n\t Total size of files processed:           " + pad_left(decimal_text(run.total_bytes), 9) + "  bytes";
    s += "\n\n\t Average number of files per disk:           " + fixed_one_decimal(files_per_disk, 6) + "  files";
    s += "\n\t Average file size:                    " + fixed_one_decimal(average_size, 12) + "  bytes\n\n\n\n";
    return s;
}

void show_summary(const RunTally& run) { platform::console_write(summary_text(run)); }
