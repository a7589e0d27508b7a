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
        // The cursor is put in place by going back to the saved start of the
        // answer (ESC 8) and writing what is before it again, so that the
        // terminal wraps a long answer as it wraps the text. Left twice, then
        // a character goes in between: the rest is redrawn and the cursor
        // put back.
        {"GAMES\x1b[D\x1b[DX\n", "GAMXES", "GAMES\x1b" "8GAME\x1b" "8GAM" "XES\x1b" "8GAMX" "ES\r\n"},
        {"ab\x1bOD\x1bOHc\n", "cab", "ab\x1b" "8a\x1b" "8" "cab\x1b" "8c" "ab\r\n"},  // keypad Left, Home
        {"abc\x1b[1~\x1b[C\x1b[4~!\n", "abc!", "abc\x1b" "8" "abc!\r\n"},  // Home, Right, End
        {"abc\x1b[H\x1b[3~\x1b[F\n", "bc", "abc\x1b" "8\x1b" "8bc \x1b" "8bc\r\n"},  // Delete under the cursor
        {"abc\x1b[D\x7f\n", "ac", "abc\x1b" "8ab\x1b" "8ac \x1b" "8a" "c\r\n"},  // Backspace before it
        {"ab\b\b\b\n", "", "ab\x1b" "8a \x1b" "8a\x1b" "8 \x1b" "8\r\n"},  // Ctrl-H too; none left
        {"one two\x17!\n", "one !", "one two\x1b" "8one    \x1b" "8one !\r\n"},  // Ctrl-W: the word
        {"one two\x1b[D\x15\n", "o", "one two\x1b" "8one tw\x1b" "8o      \x1b" "8o\r\n"},  // Ctrl-U
        // Every other key's sequence goes whole: F5, Up, Ctrl-Left, Alt-x's
        // ESC, a lone ESC at the end; and control bytes such as a tab.
        {"a\x1b[15~\x1b[A\x1b[1;5Db\x1bxc\td\x1b", "abxcd", "abxcd"},
        {"\x1b[D\x1b[C\x7f\x1b[3~x\n", "x", "x\r\n"},  // nothing to move over or erase
        // UTF-8 characters move and erase as one; C1 controls and stray
        // continuation bytes are no characters.
        {"\xc3\xa9\xe2\x82\xac\x1b[D\x7f\n", "\xe2\x82\xac",
         "\xc3\xa9\xe2\x82\xac\x1b" "8\xc3\xa9\x1b" "8\xe2\x82\xac \x1b" "8\xe2\x82\xac\r\n"},
        {"a\xc2\x9b" "b\x80" "c\n", "abc", "abc\r\n"},
        // A wide character leaves two cells to blank, a combining mark none.
        {"a\xe6\xbc\xa2" "b\x1b[D\x7f\n", "ab", "a\xe6\xbc\xa2" "b\x1b" "8a\xe6\xbc\xa2\x1b" "8ab  \x1b" "8a" "b\r\n"},
        {"e\xcc\x81" "x\x1b[D\x7f\n", "ex", "e\xcc\x81" "x\x1b" "8e\xcc\x81\x1b" "8ex\x1b" "8e" "x\r\n"},
        {"x\r", "x", "x\r\n"},  // Enter as CR
    };
    for (const Case& c : cases) {
        Edited e = edit(c.keys);
        EXPECT_TRUE(e.read) << c.keys;
        EXPECT_EQ(e.answer, c.answer) << c.keys;
        // The start of the answer is saved before anything is echoed.
        EXPECT_EQ(e.echo, "\x1b" "7" + c.echo) << c.keys;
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
    EXPECT_EQ(empty.echo, "\x1b" "7") << "nothing but the saved start";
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

TEST(LineEditor, AfterAStopTheScreenIsDrawnAgainWithTheAnswer) {
    platform::InputReader in = reader_over_pipe("abc\x1b[D\x1b[DX\n");
    std::string answer;
    std::string echo;
    {
        StdoutCapture out;
        // Back in the foreground once, before the fifth key (the second Left).
        static int waits = 0;
        waits = 0;
        auto wait = [](platform::InputReader&) { return ++waits == 5; };
        EXPECT_TRUE(edit_line(in, answer, following, "[screen]", wait));
        echo = out.text();
    }
    EXPECT_EQ(answer, "aXbc");
    // The screen, its cursor saved as the answer's start, the answer and the
    // cursor put back after "ab".
    EXPECT_EQ(echo, "\x1b" "7abc\x1b" "8ab" "[screen]\x1b" "7abc\x1b" "8ab" "\x1b" "8a" "Xbc\x1b" "8aX" "bc\r\n");
}
