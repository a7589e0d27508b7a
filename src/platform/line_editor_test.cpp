#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include "capture.h"

namespace {

using platform::editing::edit_line;

// Over a pipe every byte of a key is there at once.
int following(platform::InputReader& in) { return platform::peek_byte(in); }

// A terminal whose keys are all there: no wait, 80 columns, no box unless
// given one.
platform::editing::Terminal terminal(const platform::AnswerBox& box = {}) {
    platform::editing::Terminal t;
    t.following = following;
    t.box = box;
    return t;
}

struct Edited {
    bool read;
    std::string answer, echo, rest;
};

Edited edit(const std::string& keys, const platform::AnswerBox& box = {}) {
    platform::InputReader in = reader_over_pipe(keys);
    Edited e{false, "old", "", ""};
    {
        StdoutCapture out;
        e.read = edit_line(in, e.answer, terminal(box));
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
        // Right after a blank, Ctrl-W takes the blanks and the word before them.
        {"one two \x17\n", "one ", "one two \x1b" "8one     \x1b" "8one \r\n"},
        {"one two\x1b[D\x15\n", "o", "one two\x1b" "8one tw\x1b" "8o      \x1b" "8o\r\n"},  // Ctrl-U
        // Every other key's sequence goes whole: F5, Up, Ctrl-Left, a lone
        // ESC at the end; and control bytes such as a tab.
        {"a\x1b[15~\x1b[A\x1b[1;5Db\tc\x1b", "abc", "abc"},
        // Strings up to their terminator: OSC (BEL or ST), DCS, SOS, PM and
        // APC, and one that an ESC cut off, whose own sequence goes too;
        // Alt with a key (ESC x, ESC é, ESC ESC [A for Alt-Up).
        {"a\x1b]0;x\x07" "b\x1b]11;rgb:0/0/0\x1b\\c\x1bP1$r0m\x1b\\d\x1bXs\x1b\\e\x1b^p\x1b\\f\x1b_g\x1b\\"
         "g\x1b]2;t\x1b[15~h\x1bxi\x1b\xc3\xa9j\x1b\x1b[Ak\n",
         "abcdefghijk", "abcdefghijk\r\n"},
        // The C1 forms in UTF-8: CSI Left moves, an OSC goes whole.
        {"ab\xc2\x9b" "DX\xc2\x9d" "0;t\x07\n", "aXb", "ab\x1b" "8a" "Xb\x1b" "8aX" "b\r\n"},
        {"\x1b[D\x1b[C\x7f\x1b[3~x\n", "x", "x\r\n"},  // nothing to move over or erase
        // UTF-8 characters move and erase as one; C1 controls and stray
        // continuation bytes are no characters.
        {"\xc3\xa9\xe2\x82\xac\x1b[D\x7f\n", "\xe2\x82\xac",
         "\xc3\xa9\xe2\x82\xac\x1b" "8\xc3\xa9\x1b" "8\xe2\x82\xac \x1b" "8\xe2\x82\xac\r\n"},
        {"a\xc2\x85" "b\x80" "c\n", "abc", "abc\r\n"},
        // Right and Delete over a character of several bytes take it whole.
        {"\xc3\xa9\xe2\x82\xac\x1b[H\x1b[CX\n", "\xc3\xa9X\xe2\x82\xac",
         "\xc3\xa9\xe2\x82\xac\x1b" "8\xc3\xa9" "X\xe2\x82\xac\x1b" "8\xc3\xa9X" "\xe2\x82\xac\r\n"},
        {"\xc3\xa9\xe2\x82\xac\x1b[H\x1b[3~\n", "\xe2\x82\xac",
         "\xc3\xa9\xe2\x82\xac\x1b" "8\x1b" "8\xe2\x82\xac \x1b" "8\xe2\x82\xac\r\n"},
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

TEST(LineEditor, TheBoxClosesAgainOnceTheAnswerFitsInIt) {
    // The answer from column 1 (from 0), the '<' in column 4 after a box of
    // three cells. Typing on runs over the '<'; erasing back to what fits
    // draws it again, and blanks what stood past it.
    const platform::AnswerBox box{1, 3};
    struct Case {
        std::string keys, answer, echo;
    } cases[] = {
        {"abcde\x7f\x7f\n", "abc", "abcde\x1b" "8abcd \x1b" "8abcd\x1b" "8abc<\x1b" "8abc\r\n"},
        {"abcde\x15\n", "", "abcde\x1b" "8   < \x1b" "8\r\n"},          // all of it at once
        {"\xe6\xbc\xa2\xe6\xbc\xa2\x7f\n", "\xe6\xbc\xa2",          // wide characters count their cells
         "\xe6\xbc\xa2\xe6\xbc\xa2\x1b" "8\xe6\xbc\xa2 <\x1b" "8\xe6\xbc\xa2\r\n"},
        {"abc\x7f\n", "ab", "abc\x1b" "8ab \x1b" "8ab\r\n"},           // never over it: blanks alone
    };
    for (const Case& c : cases) {
        Edited e = edit(c.keys, box);
        EXPECT_EQ(e.answer, c.answer) << c.keys;
        EXPECT_EQ(e.echo, "\x1b" "7" + c.echo) << c.keys;
    }
}

TEST(LineEditor, TheCursorStandsWhereTheNextCharacterGoes) {
    // From column 1 of 80 columns: 39 wide characters fill the row but its
    // last cell, and the 40th goes to the next row, as a terminal wraps it.
    const std::string wide = "\xe6\x97\xa5";  // 日
    std::string row;
    for (int i = 0; i < 39; ++i) row += wide;
    const platform::AnswerBox box{1, 35};

    // On the 40th, the cursor stands on it, below; the blank in the row's
    // last cell is written when the character wraps.
    Edited early = edit(row + wide + "\xe6\x9c\xac\x1b[D\x1b[DX\n", box);
    EXPECT_EQ(early.answer, row + "X" + wide + "\xe6\x9c\xac");
    EXPECT_EQ(early.echo, "\x1b" "7" + row + " " + wide + "\xe6\x9c\xac" +  // typed
                              "\x1b" "8" + row + " " + wide +               // Left: on 本
                              "\x1b" "8" + row + "\r\n" +                   // Left: on the 40th, below
                              // X goes into the last cell; the 40th wraps without a blank, and the
                              // cursor goes down with it. Enter writes it all from the start.
                              "\x1b" "8" + row + "X" + wide + "\xe6\x9c\xac" + "\x1b" "8" + row + "X" + "\r\n" +
                              "\x1b" "8" + row + "X" + wide + "\xe6\x9c\xac" + "\r\n");

    // A full row: the cursor on the next row's first cell, where the next
    // character goes, which is then written there.
    const std::string full(79, 'x');
    Edited pending = edit(full + "y\x1b[D\x1b[C\n", box);
    EXPECT_EQ(pending.answer, full + "y");
    EXPECT_EQ(pending.echo, "\x1b" "7" + full + "\r\n" + "y" +  // typed at the next row's start
                                "\x1b" "8" + full + "\r\n" +      // Left: on it
                                "\x1b" "8" + full + "y" +           // Right: after it
                                "\r\n");
    Edited ended = edit(full + "\n", box);
    EXPECT_EQ(ended.echo, "\x1b" "7" + full + "\r\n") << "Enter adds no second line end";
}

// A box that needs text: Enter on nothing or on blanks alone does nothing
// (over a pipe those lines are read as any other), so the answer stays in
// its box; any other answer ends as in every box.
TEST(LineEditor, ABoxThatNeedsTextTakesNoBlankAnswer) {
    const platform::AnswerBox box{1, 3, true};
    Edited blank = edit("\n  \n42\n7\n", box);
    EXPECT_TRUE(blank.read);
    EXPECT_EQ(blank.answer, "  42");
    EXPECT_EQ(blank.echo, "\x1b" "7  42\r\n") << "no line end before the answer";
    EXPECT_EQ(blank.rest, "7\n");
    Edited x = edit("x\n", box);
    EXPECT_EQ(x.answer, "x");
    Edited ended = edit("\n\n", box);
    EXPECT_EQ(ended.answer, "") << "at the end of input, what was typed, as with a dropped key";
    EXPECT_EQ(ended.echo, "\x1b" "7");
    Edited plain = edit("\n", {1, 3});
    EXPECT_EQ(plain.answer, "");
    EXPECT_EQ(plain.echo, "\x1b" "7\r\n") << "an empty answer in any other box";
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
        platform::editing::Terminal t = terminal();
        t.wait = wait;
        t.screen = "[screen]";
        EXPECT_TRUE(edit_line(in, answer, t));
        echo = out.text();
    }
    EXPECT_EQ(answer, "aXbc");
    // The screen, its cursor saved as the answer's start, the answer and the
    // cursor put back after "ab".
    EXPECT_EQ(echo, "\x1b" "7abc\x1b" "8ab" "[screen]\x1b" "7abc\x1b" "8ab" "\x1b" "8a" "Xbc\x1b" "8aX" "bc\r\n");
}
