/*
 * Finds the next place in a stretch of bytes where a match may begin: the pattern's required text,
 * a character that folds into it or, with headings_too, the start of a heading or footer.
 * plan_scan picks two bytes of the needle that are likely to be rare; next_place looks for that
 * pair in wide blocks and confirms each candidate byte by byte, so a false alarm costs only time.
 * plan_scan must have returned true first, as the needle must not be empty.
 */
#include "scan.h"

#include <bit>
#include <cstring>

#include "../catalogue/catalogue_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VOLDEX_SCAN_AVX2 1
#endif

namespace {

bool is_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// How common a byte is in a catalogue's lines (higher: more common), from
// the layout (blanks, digits, dates) and English text; letters of either
// case together.
int commonness(unsigned char c) {
    if (c == ' ') return 100;
    if (c >= '0' && c <= '9') return 90;
    if (c == '-' || c == '.') return 80;
    if (is_letter(c)) {
        static const char by_frequency[] = "etaoinsrhldcumfpgwybvkxjqz";
        const char* at = std::strchr(by_frequency, c | 0x20);
        // All 26 letters are in the string, so strchr finds each one: 'e' gives 70 and 'z' 45,
        // both above the 10 of the bytes not named here.
        return 70 - static_cast<int>(at - by_frequency);
    }
    return 10;
}

// When folding, a letter in `want` must already be lower case, or it would match nothing. Only
// letters are folded, since setting 0x20 would also make '[' equal to '{'.
bool byte_matches(unsigned char have, unsigned char want, bool fold) {
    return fold && is_letter(want) ? (have | 0x20) == want : have == want;
}

// Reads needle.size() bytes from `at` with no bound of its own, so each caller first makes sure
// that many remain.
bool needle_at(const PlaceScan& s, const unsigned char* at) {
    for (std::size_t k = 0; k < s.needle.size(); ++k) {
        if (!byte_matches(at[k], static_cast<unsigned char>(s.needle[k]), s.fold)) return false;
    }
    return true;
}

bool structure_at(const PlaceScan& s, const unsigned char* at, const unsigned char* to) {
    if (!s.headings_too || to - at < 2) return false;
    for (const auto& pair : heading_or_footer_start) {
        if (at[0] == static_cast<unsigned char>(pair[0]) && at[1] == static_cast<unsigned char>(pair[1])) return true;
    }
    return false;
}

// A character cut short by `to` does not count; the size test also keeps memcmp within the range.
bool fold_at(const PlaceScan& s, const unsigned char* at, const unsigned char* to) {
    for (const std::string& c : s.folds_into) {
        if (static_cast<std::size_t>(to - at) >= c.size() && std::memcmp(at, c.data(), c.size()) == 0) return true;
    }
    return false;
}

#if defined(VOLDEX_SCAN_AVX2)
// Where, from `at` on, the next 64 bytes begin that may hold a place (or as
// far as 64 bytes at a time go): the quick part of next_place, 32 bytes to
// a vector, for the processors that have them.
__attribute__((target("avx2"))) const unsigned char* skip_quiet_avx2(const PlaceScan& s, const unsigned char* at,
                                                                    const unsigned char* stop, std::size_t reach) {
    // (No lambdas here: they would not take the function's target.)
    const auto c1 = static_cast<unsigned char>(s.needle[s.first]);
    const auto c2 = static_cast<unsigned char>(s.needle[s.second]);
    const bool fold1 = s.fold && is_letter(c1), fold2 = s.fold && is_letter(c2);
    const __m256i mask1 = _mm256_set1_epi8(static_cast<char>(fold1 ? 0x20 : 0));
    const __m256i want1 = _mm256_set1_epi8(static_cast<char>(fold1 ? (c1 | 0x20) : c1));
    const __m256i mask2 = _mm256_set1_epi8(static_cast<char>(fold2 ? 0x20 : 0));
    const __m256i want2 = _mm256_set1_epi8(static_cast<char>(fold2 ? (c2 | 0x20) : c2));
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0xC3));
    const __m256i star = _mm256_set1_epi8(heading_or_footer_start[0][0]);
    const __m256i star2 = _mm256_set1_epi8(heading_or_footer_start[0][1]);
    const __m256i en = _mm256_set1_epi8(heading_or_footer_start[1][0]);
    const __m256i en2 = _mm256_set1_epi8(heading_or_footer_start[1][1]);
    const bool folds = !s.folds_into.empty();
    // The farthest needle load starts at 32 + needle.size() - 1 and takes 32 bytes. For a needle
    // of 5 bytes reach is 20, and the 68 bytes asked for here just cover that load, from 36 to 67.
    while (static_cast<std::size_t>(stop - at) >= reach + 48) {
        __m256i any = _mm256_setzero_si256();
        for (int k = 0; k < 64; k += 32) {
            const __m256i a =
                _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k + s.first)), mask1);
            const __m256i b =
                _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k + s.second)), mask2);
            any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(a, want1), _mm256_cmpeq_epi8(b, want2)));
            if (folds || s.headings_too) {
                const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
                // The larger of a byte and 0xC3, compared unsigned, equals the byte exactly when
                // it is 0xC3 or more. This flags every such byte, folding or not; next_place sorts
                // them out.
                if (folds) any = _mm256_or_si256(any, _mm256_cmpeq_epi8(_mm256_max_epu8(here, high), here));
                if (s.headings_too) {
                    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k + 1));
                    any = _mm256_or_si256(
                        any, _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(here, star), _mm256_cmpeq_epi8(after, star2)),
                                             _mm256_and_si256(_mm256_cmpeq_epi8(here, en), _mm256_cmpeq_epi8(after, en2))));
                }
            }
        }
        // Only the block is given back, not the place in it: next_place searches its 64 bytes
        // again, sixteen at a time.
        if (_mm256_movemask_epi8(any) != 0) return at;
        at += 64;
    }
    return at;
}
#endif

}  // namespace

bool plan_scan(const Pattern& pattern, PlaceScan& scan) {
    if (pattern.required.empty()) return false;
    scan.fold = !pattern.case_sensitive;
    scan.needle = pattern.required;
    scan.folds_into = pattern.folds_into_required;
    // The two rarest bytes, at two places where the needle has two.
    const std::size_t m = scan.needle.size();
    // In "the zoo" the two lowest scores are 45 for 'z' and 62 for 'h', so first becomes 4 and
    // second 1: the offsets need not rise. A tie keeps the earlier place.
    std::size_t first = 0;
    for (std::size_t k = 1; k < m; ++k) {
        if (commonness(static_cast<unsigned char>(scan.needle[k])) <
            commonness(static_cast<unsigned char>(scan.needle[first]))) {
            first = k;
        }
    }
    // Here second == first stands for none chosen yet. A needle of one byte leaves it so, and the
    // same byte is then tested twice with the same result.
    std::size_t second = first;
    for (std::size_t k = 0; k < m; ++k) {
        if (k == first) continue;
        if (second == first || commonness(static_cast<unsigned char>(scan.needle[k])) <
                                   commonness(static_cast<unsigned char>(scan.needle[second]))) {
            second = k;
        }
    }
    scan.first = first;
    scan.second = second;
    return true;
}

const char* next_place(const void* context, const char* from, const char* to) {
    const auto& s = *static_cast<const PlaceScan*>(context);
    const auto* at = reinterpret_cast<const unsigned char*>(from);
    const auto* stop = reinterpret_cast<const unsigned char*>(to);
    const std::size_t m = s.needle.size();
#if defined(__SSE2__)
    // Sixteen places at a time: the two chosen bytes where the needle has
    // them (ASCII letters folded by setting their 0x20 bit), and the first
    // two bytes of each character that folds into the needle.
    auto lanes = [&](std::size_t k, __m128i& mask, __m128i& want) {
        const auto c = static_cast<unsigned char>(s.needle[k]);
        const bool folded = s.fold && is_letter(c);
        mask = _mm_set1_epi8(static_cast<char>(folded ? 0x20 : 0));
        want = _mm_set1_epi8(static_cast<char>(folded ? (c | 0x20) : c));
    };
    __m128i mask1, want1, mask2, want2;
    lanes(s.first, mask1, want1);
    lanes(s.second, mask2, want2);
    // The bytes that must remain to test sixteen places: the last place, 15 on, needs the whole
    // needle after it, and at least two bytes for the pair tests. For a needle of 5 that is 20.
    const std::size_t reach = std::max<std::size_t>(m, 2) + 15;
    constexpr std::size_t most_folds = 16;
    __m128i leads[most_folds], seconds[most_folds];
    const std::size_t folds = std::min(most_folds, s.folds_into.size());
    for (std::size_t f = 0; f < folds; ++f) {
        // Each folding character must have at least two bytes, as both are read here.
        leads[f] = _mm_set1_epi8(s.folds_into[f][0]);
        seconds[f] = _mm_set1_epi8(s.folds_into[f][1]);
    }
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xC3));
    const __m128i pair_first[2] = {_mm_set1_epi8(heading_or_footer_start[0][0]), _mm_set1_epi8(heading_or_footer_start[1][0])};
    const __m128i pair_second[2] = {_mm_set1_epi8(heading_or_footer_start[0][1]), _mm_set1_epi8(heading_or_footer_start[1][1])};
    auto structure = [&](const unsigned char* block) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
        return _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(here, pair_first[0]), _mm_cmpeq_epi8(after, pair_second[0])),
                            _mm_and_si128(_mm_cmpeq_epi8(here, pair_first[1]), _mm_cmpeq_epi8(after, pair_second[1])));
    };
    // The bits of the sixteen places at `at` that may begin the needle, a
    // folding character or (headings_too) a heading or footer.
    auto places = [&](const unsigned char* block) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + s.first)), mask1);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + s.second)), mask2);
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want1), _mm_cmpeq_epi8(b, want2))));
        if (s.headings_too) bits |= static_cast<unsigned>(_mm_movemask_epi8(structure(block)));
        if (folds > 0) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
            // The folding characters' lead bytes are all 0xC3 or above.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(here, high), here)) != 0) {
                for (std::size_t f = 0; f < folds; ++f) {
                    bits |= static_cast<unsigned>(_mm_movemask_epi8(
                        _mm_and_si128(_mm_cmpeq_epi8(here, leads[f]), _mm_cmpeq_epi8(after, seconds[f]))));
                }
            }
        }
        return bits;
    };
    // Whether any of the 64 places at `at` may: the chosen bytes alone, and
    // any lead byte of a folding character.
    auto any_of_64 = [&](const unsigned char* block) {
        // No folding character is compared in full here, so a true answer may come from an
        // unrelated one; a false answer is certain, and lets all 64 places be passed over.
        __m128i any = _mm_setzero_si128();
        for (int k = 0; k < 64; k += 16) {
            const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + s.first)), mask1);
            const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + s.second)), mask2);
            any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(a, want1), _mm_cmpeq_epi8(b, want2)));
            if (s.headings_too) any = _mm_or_si128(any, structure(block + k));
            if (folds > 0) {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k));
                any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_max_epu8(here, high), here));
            }
        }
        return _mm_movemask_epi8(any) != 0;
    };
#if defined(VOLDEX_SCAN_AVX2)
    // The processor is asked once, at the first call, and the answer kept: the AVX2 code is
    // compiled in either way, but must not run on a processor without it.
    static const bool avx2 = __builtin_cpu_supports("avx2");
#else
    constexpr bool avx2 = false;
#endif
    while (static_cast<std::size_t>(stop - at) >= reach) {
#if defined(VOLDEX_SCAN_AVX2)
        if (avx2) at = skip_quiet_avx2(s, at, stop, reach);
#endif
        if (!avx2 && static_cast<std::size_t>(stop - at) >= reach + 48 && !any_of_64(at)) {
            at += 64;
            continue;
        }
        // Four sixteens make up the 64 bytes, each checked against the end anew, as the AVX2 skip
        // may stop close to it. With less than reach left this loop does nothing and the outer one
        // ends.
        for (int k = 0; k < 4 && static_cast<std::size_t>(stop - at) >= reach; ++k, at += 16) {
            // The lowest set bit is taken and then cleared, so the earliest place comes first:
            // 0x0104 gives the place at 2, then 0x0100 the one at 8.
            for (unsigned bits = places(at); bits != 0; bits &= bits - 1) {
                const unsigned char* place = at + std::countr_zero(bits);
                // A bit tells only that two bytes fit, so the place is confirmed in full.
                // needle_at has room: the place is at most 15 past `at`, and at least reach bytes
                // remain there.
                if (needle_at(s, place) || fold_at(s, place, stop) || structure_at(s, place, stop)) {
                    return reinterpret_cast<const char*>(place);
                }
            }
        }
    }
#endif
    // The last places, with fewer than reach bytes left, or the whole range where there is no
    // SSE2. The needle's length is checked here, while fold_at and structure_at check their own.
    for (; at < stop; ++at) {
        if (static_cast<std::size_t>(stop - at) >= m && needle_at(s, at)) return reinterpret_cast<const char*>(at);
        if (fold_at(s, at, stop) || structure_at(s, at, stop)) return reinterpret_cast<const char*>(at);
    }
    return to;
}
