// The regular expressions of -E, matched by PCRE2 (8-bit code units, UTF
// and Unicode properties on): the subject in canonical composition (NFC),
// the pattern in canonical composition too but never case-folded as text
// (that would change what \S, \W or \P{Lu} say), case-blind through PCRE2's
// own caseless matching unless case-sensitive. Case-sensitive, neither is
// composed: bytes as they are. Text that is not UTF-8 is matched as it is,
// its invalid bytes matching nothing. A folding of one character into
// several (sharp s and ss) is not one PCRE2 makes.
//
// Every match runs under limits (steps, backtracking depth, memory), so
// that no pattern can stall on a long name: hitting one is an error of its
// own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pattern.h"

struct RegexCode;  // PCRE2's compiled pattern and match data

struct Regex {
    std::string text;  // as given
    bool case_sensitive = false;
    RegexCode* code = nullptr;
    ComposedText composed;  // scratch, kept from match to match
    Regex() = default;
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&&) = delete;
    Regex(const Regex&) = delete;
    ~Regex();
};

// Compiles the pattern; on a bad one, false and `error` tells why, as PCRE2
// says it, with the place.
bool compile_regex(std::string_view text, bool case_sensitive, Regex& regex, std::string& error);

enum class RegexResult { no_match, match, limit };

// Whether the pattern matches any part of the text; `span` gets the bytes
// of the text that the match covers.
RegexResult regex_search(Regex& regex, std::string_view text, std::pair<std::size_t, std::size_t>* span = nullptr);
