#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include "capture.h"

namespace {

using platform::editing::edit_line;

// Over a pipe every byte of a key is there at once.
int following(platform::InputReader& in) { return platform::peek_byte(in); }

struct Edited {
    bool read;
    std::string answer, echo, rest;
};

Edited edit(const std::string& keys) {
    platform::InputReader in = reader_over_pipe(keys);
    Edited e{false, "old", "", ""};
    {
        StdoutCapture out;
        e.read = edit_line(in, e.answer, following);
        e.echo = out.text();
    }
    for (int c; (c = platform::next_byte(in)) >= 0;) e.rest += static_cast<char>(c);
    return e;
}

}  // namespace

TEST(LineEditor, KeysEditTheAnswerAndTheEchoShowsIt) {
    struct Case {
        std::string keys, answer, echo;
    } cases[] = {
        {"GAMES\n", "GAMES", "GAMES\r\n"},
        // Left twice, then a character goes in between: the rest is redrawn
        // and the cursor goes back over it.
        {"GAMES\x1b[D\x1b[DX\n", "GAMXES", "GAMES\x1b[D\x1b[DXES\x1b[2D" "ES\r\n"},
        {"ab\x1bOD\x1bOHc\n", "cab", "ab\x1b[D\x1b[Dcab\x1b[2Dab\r\n"},     // keypad Left, Home
        {"abc\x1b[1~\x1b[C\x1b[4~!\n", "abc!", "abc\x1b[3Dabc!\r\n"},  // Home, Right, End
        {"abc\x1b[H\x1b[3~\x1b[F\n", "bc", "abc\x1b[3Dbc \x1b[3Dbc\r\n"},  // Delete under the cursor
        {"abc\x1b[D\x7f\n", "ac", "abc\x1b[D\x1b[Dc \x1b[2Dc\r\n"},     // Backspace before it
        {"ab\b\b\b\n", "", "ab\x1b[D \x1b[D\x1b[D \x1b[D\r\n"},          // Ctrl-H too; none left
        {"one two\x17!\n", "one !", "one two\x1b[3D   \x1b[3D!\r\n"},    // Ctrl-W: the word
        {"one two\x1b[D\x15\n", "o", "one two\x1b[D\x1b[6Do      \x1b[7Do\r\n"},  // Ctrl-U
        // Every other key's sequence goes whole: F5, Up, Ctrl-Left, Alt-x's
        // ESC, a lone ESC at the end; and control bytes such as a tab.
        {"a\x1b[15~\x1b[A\x1b[1;5Db\x1bxc\td\x1b", "abxcd", "abxcd"},
        {"\x1b[D\x1b[C\x7f\x1b[3~x\n", "x", "x\r\n"},  // nothing to move over or erase
        // UTF-8 characters move and erase as one; C1 controls and stray
        // continuation bytes are no characters.
        {"\xc3\xa9\xe2\x82\xac\x1b[D\x7f\n", "\xe2\x82\xac",
         "\xc3\xa9\xe2\x82\xac\x1b[D\x1b[D\xe2\x82\xac \x1b[2D\xe2\x82\xac\r\n"},
        {"a\xc2\x9b" "b\x80" "c\n", "abc", "abc\r\n"},
        {"x\r", "x", "x\r\n"},  // Enter as CR
    };
    for (const Case& c : cases) {
        Edited e = edit(c.keys);
        EXPECT_TRUE(e.read) << c.keys;
        EXPECT_EQ(e.answer, c.answer) << c.keys;
        EXPECT_EQ(e.echo, c.echo) << c.keys;
    }
}

TEST(LineEditor, KeysAfterEnterAreLeftForTheNextAnswer) {
    Edited e = edit("a\nb\x1b[D\n");
    EXPECT_EQ(e.answer, "a");
    EXPECT_EQ(e.rest, "b\x1b[D\n");
}

TEST(LineEditor, CtrlDEndsInputOnlyOnAnEmptyAnswer) {
    Edited empty = edit("\x04more\n");
    EXPECT_FALSE(empty.read);
    EXPECT_EQ(empty.answer, "old") << "the answer stays as it was";
    EXPECT_EQ(empty.echo, "");
    EXPECT_EQ(empty.rest, "") << "nothing more is read";

    Edited erased = edit("ab\x7f\x7f\x04");
    EXPECT_FALSE(erased.read);

    Edited mid = edit("ab\x04" "c\n");
    EXPECT_TRUE(mid.read);
    EXPECT_EQ(mid.answer, "abc");
}

TEST(LineEditor, EndOfInputEndsTheAnswer) {
    Edited typed = edit("abc");
    EXPECT_TRUE(typed.read);
    EXPECT_EQ(typed.answer, "abc");
    Edited none = edit("");
    EXPECT_FALSE(none.read);
    EXPECT_EQ(none.answer, "old");
}
