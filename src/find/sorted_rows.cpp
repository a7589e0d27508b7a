/*
 * Orders rows by key and, when a limit is set, holds no more than that many at a time. would_keep
 * tests a candidate against the last row held, keep_row stores it, and emit_sorted sorts, writes
 * and then drops what is held. They share one comparison, so the key, direction and limit must not
 * change while rows are held.
 */
#include "sorted_rows.h"

#include <algorithm>

namespace {

// Whether `a` comes before `b` in the order asked for; -r turns the keys
// round, never the order in which ties were found.
bool before(const SortedRows& s, const SortedRow& a, const SortedRow& b) {
    int order = 0;
    switch (s.key) {
        case SortKey::name: order = a.text_key.compare(b.text_key); break;
        case SortKey::size:
        case SortKey::date: order = a.number_key < b.number_key ? -1 : (a.number_key > b.number_key ? 1 : 0); break;
        case SortKey::disk:
            order = a.text_key.compare(b.text_key);
            if (order == 0) order = a.disk_number < b.disk_number ? -1 : (a.disk_number > b.disk_number ? 1 : 0);
            break;
        case SortKey::none: break;
    }
    if (order != 0) return s.reverse ? order > 0 : order < 0;
    return a.order < b.order;
}

}  // namespace

bool would_keep(const SortedRows& s, const SortedRow& row) {
    if (!s.most) return true;
    // Settled first: with a limit of 0 the size test below fails and front() would read an empty
    // vector.
    if (*s.most == 0) return false;
    return s.rows.size() < *s.most || before(s, row, s.rows.front());
}

void keep_row(SortedRows& s, SortedRow&& row) {
    auto later = [&](const SortedRow& a, const SortedRow& b) { return before(s, a, b); };
    if (!s.most) {
        s.rows.push_back(std::move(row));
        return;
    }
    if (s.rows.size() == *s.most) {
        // Moves the last row of the order to the back, where the new one overwrites it.
        std::pop_heap(s.rows.begin(), s.rows.end(), later);
        s.rows.back() = std::move(row);
    } else {
        s.rows.push_back(std::move(row));
    }
    std::push_heap(s.rows.begin(), s.rows.end(), later);
}

void emit_sorted(SortedRows& s, Output& out) {
    std::sort(s.rows.begin(), s.rows.end(), [&](const SortedRow& a, const SortedRow& b) { return before(s, a, b); });
    for (const SortedRow& row : s.rows) {
        if (stopped(out)) break;
        out.pending.append(row.text);
        emitted(out);
    }
    s.rows = std::vector<SortedRow>();
}
