// The patterns of one search together: wildcard patterns or regular
// expressions (-E), any of which may match, on names, descriptions or
// either, inverted by -v.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../catalogue/catalogue_reader.h"
#include "options.h"
#include "pattern.h"
#include "regex.h"

struct Matcher {
    std::vector<Pattern> globs;
    std::vector<Regex> regexes;
    MatchSubject subject = MatchSubject::name;
    bool invert = false;
    bool every_entry = false;  // one pattern of stars alone, not inverted
};

// Compiles the options' patterns; false on a bad one, `error` naming it.
bool compile_matcher(const FindOptions& options, Matcher& matcher, std::string& error);

enum class Verdict { left, taken, limit };

// Where an entry matched, for the highlight: nowhere with -v.
struct EntryMatch {
    bool by_name = false;
    bool by_description = false;
};

// Whether the search takes the entry; `limit` when a regular expression
// met its limits on it.
Verdict match_entry(Matcher& matcher, const EntryFields& entry, EntryMatch& where);

// Where the patterns match the name or the description, for the
// highlight: the leftmost match of any of them, the longest there.
std::pair<std::size_t, std::size_t> name_span(Matcher& matcher, std::string_view name);
std::pair<std::size_t, std::size_t> description_span(Matcher& matcher, std::string_view text);
