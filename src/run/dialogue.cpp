#include "dialogue.h"

#include "../common/screen.h"

namespace {

constexpr const char* drive_box = "> <\033[D\033[D";
constexpr const char* wide_box = ">                                   <\033[10;2H";
constexpr const char* narrow_box = ">   <\033[10;2H";

// One setup screen: clear, two prompt lines, the input box. Gives its bytes,
// with which the screen is drawn again when voldex is back after Ctrl-Z.
std::string show_screen(const char* first, const char* second, const char* box) {
    clear_screen();
    platform::console_write(first);
    platform::console_write(second);
    platform::console_write(box);
    return std::string(clear_sequence) + first + second + box;
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One answer line; false, the answer untouched, when input has ended. An
// answer that cannot be held (a line that never ends) ends the run before
// anything is opened or written.
bool read_answer(platform::InputReader& in, std::string& answer, std::string_view screen) {
    bool read = platform::read_edited_line(in, answer, screen);
    if (in.out_of_memory) {
        platform::console_write("\nOut of memory reading an answer\n");
        platform::end_program(255);
    }
    return read;
}

}  // namespace

std::string search_pattern_for(const std::string& drive_answer) {
    std::string pattern = "*.*";
    if (!drive_answer.empty()) {
        char first = drive_answer[0];
        if (first == 'a' || first == 'A') pattern = "A:*.*";
        if (first == 'b' || first == 'B') pattern = "B:*.*";
    }
    return pattern;
}

void read_number(platform::InputReader& in, std::int16_t& number, std::string_view screen) {
    // The number is read from whole answer lines, so that on a terminal it
    // is edited like any answer; blank lines are white space before it.
    std::string line;
    std::size_t i = 0;
    do {
        if (!read_answer(in, line, screen)) return;
        for (i = 0; i < line.size() && is_space(static_cast<unsigned char>(line[i]));) ++i;
    } while (i == line.size());
    bool negative = false;
    if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
    bool digits = false;
    std::uint16_t value = 0;  // arithmetic modulo 65536
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(line[i] - '0'));
        digits = true;
    }
    if (digits) {
        if (negative) value = static_cast<std::uint16_t>(0u - value);
        number = static_cast<std::int16_t>(value);
    }
    // The rest of the line is not part of any answer, and the key read that
    // follows the dialogue starts on a fresh key.
}

void ask_drive_and_paths(RunSettings& settings, platform::InputReader& in) {
    std::string screen =
        show_screen("\nPlease enter the letter of the drive to log:", "\n<example:> A\n\n", drive_box);
    std::string drive_answer;
    read_answer(in, drive_answer, screen);
    settings.search_pattern = search_pattern_for(drive_answer);

    if (auto voldex = platform::environment_value("VOLDEX")) {
        settings.description_list_path = *voldex;
    } else {
        screen = show_screen("\nEnter the path and name of the file that contains your file",
                             "\ndescriptions.\n\n", wide_box);
        read_answer(in, settings.description_list_path, screen);
        platform::path_from_answer(settings.description_list_path);
    }

    screen = show_screen("\nEnter the path and name of the file you want your catalogue",
                         "\nsaved to.\n\n", wide_box);
    read_answer(in, settings.catalogue_path, screen);
    platform::path_from_answer(settings.catalogue_path);
    clear_screen();
}

void ask_label_and_number(RunSettings& settings, platform::InputReader& in) {
    std::string screen = show_screen("\nPlease enter a name that would be a suitable category",
                                     "\nfor the disks you are about to catalogue.\n\n", wide_box);
    read_answer(in, settings.category_label, screen);
    screen = show_screen("\nNow enter a starting number.  This will be added to the label",
                         "\nyou have chosen and will be incremented with each new disk.\n\n", narrow_box);
    read_number(in, settings.disk_number, screen);
    clear_screen();
}
