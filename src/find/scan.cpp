#include "scan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
        return 70 - static_cast<int>(at - by_frequency);
    }
    return 10;
}

bool byte_matches(unsigned char have, unsigned char want, bool fold) {
    return fold && is_letter(want) ? (have | 0x20) == want : have == want;
}

bool needle_at(const PlaceScan& s, const unsigned char* at) {
    for (std::size_t k = 0; k < s.needle.size(); ++k) {
        if (!byte_matches(at[k], static_cast<unsigned char>(s.needle[k]), s.fold)) return false;
    }
    return true;
}

bool fold_at(const PlaceScan& s, const unsigned char* at, const unsigned char* to) {
    for (const std::string& c : s.folds_into) {
        if (static_cast<std::size_t>(to - at) >= c.size() && std::memcmp(at, c.data(), c.size()) == 0) return true;
    }
    return false;
}

}  // namespace

bool plan_scan(const Pattern& pattern, PlaceScan& scan) {
    if (pattern.required.empty()) return false;
    scan.fold = !pattern.case_sensitive;
    scan.needle = pattern.required;
    scan.folds_into = pattern.folds_into_required;
    // The two rarest bytes, at two places where the needle has two.
    const std::size_t m = scan.needle.size();
    std::size_t first = 0;
    for (std::size_t k = 1; k < m; ++k) {
        if (commonness(static_cast<unsigned char>(scan.needle[k])) <
            commonness(static_cast<unsigned char>(scan.needle[first]))) {
            first = k;
        }
    }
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
    const std::size_t reach = std::max<std::size_t>(m, 2) + 15;
    constexpr std::size_t most_folds = 16;
    __m128i leads[most_folds], seconds[most_folds];
    const std::size_t folds = std::min(most_folds, s.folds_into.size());
    for (std::size_t f = 0; f < folds; ++f) {
        leads[f] = _mm_set1_epi8(s.folds_into[f][0]);
        seconds[f] = _mm_set1_epi8(s.folds_into[f][1]);
    }
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xC3));
    // The bits of the sixteen places at `at` that may begin the needle or
    // a folding character.
    auto places = [&](const unsigned char* block) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + s.first)), mask1);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + s.second)), mask2);
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want1), _mm_cmpeq_epi8(b, want2))));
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
        __m128i any = _mm_setzero_si128();
        for (int k = 0; k < 64; k += 16) {
            const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + s.first)), mask1);
            const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + s.second)), mask2);
            any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(a, want1), _mm_cmpeq_epi8(b, want2)));
            if (folds > 0) {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k));
                any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_max_epu8(here, high), here));
            }
        }
        return _mm_movemask_epi8(any) != 0;
    };
    while (static_cast<std::size_t>(stop - at) >= reach) {
        if (static_cast<std::size_t>(stop - at) >= reach + 48 && !any_of_64(at)) {
            at += 64;
            continue;
        }
        for (int k = 0; k < 4 && static_cast<std::size_t>(stop - at) >= reach; ++k, at += 16) {
            for (unsigned bits = places(at); bits != 0; bits &= bits - 1) {
                const unsigned char* place = at + std::countr_zero(bits);
                if (needle_at(s, place) || fold_at(s, place, stop)) return reinterpret_cast<const char*>(place);
            }
        }
    }
#endif
    for (; at < stop; ++at) {
        if (static_cast<std::size_t>(stop - at) >= m && needle_at(s, at)) return reinterpret_cast<const char*>(at);
        if (fold_at(s, at, stop)) return reinterpret_cast<const char*>(at);
    }
    return to;
}
