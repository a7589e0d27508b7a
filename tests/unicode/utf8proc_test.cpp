// The Unicode library as this build links it: on Windows it is compiled
// from its sources here, on POSIX it is the installed one. Both must fold
// case and compose alike, or a catalogue searched on one host would find
// other lines than on the other.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <string>

namespace {

// The library's mapping call: NUL-terminated input, a new buffer out. Returns "<error>" when the library refuses the input.
std::string mapped(const std::string& text, int options) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()), 0, &out,
                   static_cast<utf8proc_option_t>(options | UTF8PROC_NULLTERM));
  if (length < 0) return "<error>";
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  std::free(out);
  return result;
}

const int kCompose = UTF8PROC_STABLE | UTF8PROC_COMPOSE;
const int kFold = kCompose | UTF8PROC_CASEFOLD;

TEST(Utf8proc, ComposesAndFoldsCase) {
  struct Case {
    const char* what;
    std::string text;
    int options;
    std::string want;
  };
  const Case cases[] = {
      {"decomposed A umlaut composes", "A\xCC\x88", kCompose, "\xC3\x84"},
      {"composed stays composed", "\xC3\x84", kCompose, "\xC3\x84"},
      {"A umlaut folds to a umlaut", "\xC3\x84", kFold, "\xC3\xA4"},
      {"decomposed A umlaut folds composed", "A\xCC\x88" "BC", kFold, "\xC3\xA4" "bc"},
      {"sharp s folds to ss", "Stra\xC3\x9F" "e", kFold, "strasse"},
      {"Greek final sigma folds to sigma", "\xCE\xA3\xCF\x82", kFold, "\xCF\x83\xCF\x83"},
      {"Cyrillic folds", "\xD0\x96", kFold, "\xD0\xB6"},
      // Two marks in the non-canonical order: composition reorders them.
      {"marks are put in canonical order", "a\xCC\x88\xCC\xA3", kCompose, "\xE1\xBA\xA1\xCC\x88"},
      {"ASCII is left alone", "plain.txt", kCompose, "plain.txt"},
      {"a bad byte is refused", "a\xFF", kFold, "<error>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mapped(c.text, c.options), c.want);
  }
}

TEST(Utf8proc, DecomposedAndComposedFoldToTheSameBytes) {
  EXPECT_EQ(mapped("M\xC3\x9C" "LLER.TXT", kFold), mapped("mu\xCC\x88ller.txt", kFold));
  EXPECT_NE(mapped("M\xC3\x9C" "LLER.TXT", kFold), mapped("muller.txt", kFold));
}

}  // namespace
