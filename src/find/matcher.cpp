/*
 * Compiles the patterns once, then judges entries with them and finds the part of a text that
 * matched. compile_matcher must succeed first: it fills either the globs or the regexes, which the
 * verdicts and the spans both walk. A verdict stops at the first pattern that settles it, whereas
 * a span needs all patterns tried.
 */
#include "matcher.h"

#include "../common/shown_text.h"

bool compile_matcher(const FindOptions& options, Matcher& matcher, std::string& error) {
    matcher.subject = options.subject;
    matcher.invert = options.invert;
    for (const std::string& text : options.patterns) {
        std::string why;
        if (options.regex) {
            Regex regex;
            if (!compile_regex(text, options.case_sensitive, regex, why)) {
                // On failure the matcher keeps the patterns compiled so far, so it must not be
                // used.
                error = "bad regular expression '" + shown_name(text) + "': " + why;
                return false;
            }
            matcher.regexes.push_back(std::move(regex));
        } else {
            auto pattern = compile_pattern(text, options.case_sensitive, why);
            if (!pattern) {
                error = "bad pattern '" + shown_name(text) + "': " + why;
                return false;
            }
            matcher.globs.push_back(std::move(*pattern));
        }
    }
    // Lets match_entry take an entry without looking at its text. Inversion, a second pattern or a
    // search of descriptions rules this out.
    matcher.every_entry = !matcher.invert && matcher.globs.size() == 1 && matcher.globs[0].matches_all &&
                          matcher.subject == MatchSubject::name;
    return true;
}

namespace {

// Whether any pattern matches: the name wholly for a wildcard pattern (any
// part without one), a description in any part.
Verdict any_matches(Matcher& m, std::string_view text, bool name) {
    for (const Pattern& p : m.globs) {
        if (name ? matches_name(p, text) : matches_within(p, text)) return Verdict::taken;
    }
    for (Regex& r : m.regexes) {
        switch (regex_search(r, text)) {
            case RegexResult::match: return Verdict::taken;
            // Passed up rather than counted as no match, which inversion would turn into a match.
            // Later patterns are not tried.
            case RegexResult::limit: return Verdict::limit;
            case RegexResult::no_match: break;
        }
    }
    return Verdict::left;
}

using Span = std::pair<std::size_t, std::size_t>;

Span best_span(Matcher& m, std::string_view text, bool name) {
    Span best{0, 0};
    bool found = false;
    auto consider = [&](Span s) {
        // The leftmost span wins, and among equal starts the one with the larger second value: of
        // {4,6}, {2,3} and {2,5}, {2,5} is kept. With no match the result stays {0,0}.
        if (!found || s.first < best.first || (s.first == best.first && s.second > best.second)) best = s;
        found = true;
    };
    for (const Pattern& p : m.globs) {
        if (name ? matches_name(p, text) : matches_within(p, text)) {
            consider(name ? name_match_span(p, text) : within_match_span(p, text));
        }
    }
    for (Regex& r : m.regexes) {
        Span s;
        if (regex_search(r, text, &s) == RegexResult::match) consider(s);
    }
    return best;
}

}  // namespace

Verdict match_entry(Matcher& m, const EntryFields& entry, EntryMatch& where) {
    where = EntryMatch{};
    if (m.every_entry) {
        where.by_name = true;
        return Verdict::taken;
    }
    Verdict by_name = Verdict::left, by_description = Verdict::left;
    if (m.subject != MatchSubject::description) {
        by_name = any_matches(m, entry.name, true);
        if (by_name == Verdict::limit) return by_name;
    }
    // The marker line has no description: nothing matches it.
    if (m.subject != MatchSubject::name && entry.described && !(by_name == Verdict::taken && m.invert)) {
        // Runs even after a name match, so that both flags in `where` are right; under inversion a
        // name match has already decided the answer.
        by_description = any_matches(m, entry.description, false);
        if (by_description == Verdict::limit) return by_description;
    }
    const bool matched = by_name == Verdict::taken || by_description == Verdict::taken;
    // An entry taken by inversion leaves both flags in `where` false, since no pattern matched it.
    if (m.invert) return matched ? Verdict::left : Verdict::taken;
    where.by_name = by_name == Verdict::taken;
    where.by_description = by_description == Verdict::taken;
    return matched ? Verdict::taken : Verdict::left;
}

Span name_span(Matcher& m, std::string_view name) { return best_span(m, name, true); }

Span description_span(Matcher& m, std::string_view text) { return best_span(m, text, false); }
