#include "dialogue.h"

#include "../common/screen.h"

namespace {

// The input boxes, each drawn from column 1 with the cursor left in its
// first cell, column 2; `answer` is where the answer stands in it.
struct Box {
    const char* drawn;
    platform::AnswerBox answer;
};
constexpr Box drive_box{"> <\033[D\033[D", {1, 1}};
constexpr Box wide_box{">                                   <\033[10;2H", {1, 35}};
// The number's box: blank lines before the number are white space, and on a
// terminal Enter alone leaves the cursor in the box.
constexpr Box number_box{">   <\033[10;2H", {1, 3, true}};

// One setup screen as it is shown: its bytes, with which it is drawn again
// when voldex is back after Ctrl-Z, and its box.
struct Screen {
    std::string bytes;
    platform::AnswerBox box;
};

// Clears the screen, writes two prompt lines and the input box.
Screen show_screen(const char* first, const char* second, const Box& box) {
    clear_screen();
    platform::console_write(first);
    platform::console_write(second);
    platform::console_write(box.drawn);
    return Screen{std::string(clear_sequence) + first + second + box.drawn, box.answer};
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One answer line; false, the answer untouched, when input has ended. An
// answer that cannot be held (a line that never ends) ends the run before
// anything is opened or written.
bool read_answer(platform::InputReader& in, std::string& answer, std::string_view screen,
                 const platform::AnswerBox& box) {
    bool read = platform::read_edited_line(in, answer, screen, box);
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

void read_number(platform::InputReader& in, std::int16_t& number, std::string_view screen,
                 const platform::AnswerBox& box) {
    // The number is read from whole answer lines, so that on a terminal it
    // is edited like any answer; blank lines are white space before it.
    std::string line;
    std::size_t i = 0;
    do {
        if (!read_answer(in, line, screen, box)) return;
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
    Screen screen = show_screen("\nPlease enter the letter of the drive to log:", "\n<example:> A\n\n", drive_box);
    std::string drive_answer;
    read_answer(in, drive_answer, screen.bytes, screen.box);
    settings.search_pattern = search_pattern_for(drive_answer);

    if (auto voldex = platform::environment_value("VOLDEX")) {
        settings.description_list_path = *voldex;
    } else {
        screen = show_screen("\nEnter the path and name of the file that contains your file",
                             "\ndescriptions.\n\n", wide_box);
        read_answer(in, settings.description_list_path, screen.bytes, screen.box);
        platform::path_from_answer(settings.description_list_path);
    }

    screen = show_screen("\nEnter the path and name of the file you want your catalogue",
                         "\nsaved to.\n\n", wide_box);
    read_answer(in, settings.catalogue_path, screen.bytes, screen.box);
    platform::path_from_answer(settings.catalogue_path);
    clear_screen();
}

void ask_label_and_number(RunSettings& settings, platform::InputReader& in) {
    Screen screen = show_screen("\nPlease enter a name that would be a suitable category",
                                "\nfor the disks you are about to catalogue.\n\n", wide_box);
    read_answer(in, settings.category_label, screen.bytes, screen.box);
    screen = show_screen("\nNow enter a starting number.  This will be added to the label",
                         "\nyou have chosen and will be incremented with each new disk.\n\n", number_box);
    read_number(in, settings.disk_number, screen.bytes, screen.box);
    clear_screen();
}
