// The rows of --sort: the order of each key, ties in the order found, and
// with -m N never more than N rows kept, whatever the count offered.
#include "find/sorted_rows.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<std::string> emitted_rows(SortedRows& sorted) {
    Output out;
    out.reader_gone = false;
    // Rows are written to `pending` and go out when it is full: read them
    // from there, with nothing flushed for so few.
    emit_sorted(sorted, out);
    std::vector<std::string> rows;
    std::size_t at = 0;
    // Cuts at each newline and leaves it out; a tail without one is not returned as a row.
    for (std::size_t end; (end = out.pending.find('\n', at)) != std::string::npos; at = end + 1) {
        rows.push_back(out.pending.substr(at, end - at));
    }
    return rows;
}

// The text carries both size and order, so that ties can be told apart: 5#2 is the row of size 5
// found third.
SortedRow row(std::uint64_t size, std::uint64_t order) {
    SortedRow r;
    r.number_key = size;
    r.order = order;
    r.text = std::to_string(size) + "#" + std::to_string(order) + "\n";
    return r;
}

}  // namespace

TEST(SortedRows, KeysAndTies) {
    SortedRows sorted;
    sorted.key = SortKey::size;
    const std::uint64_t sizes[] = {5, 1, 5, 3, 1};
    for (std::uint64_t i = 0; i < 5; ++i) keep_row(sorted, row(sizes[i], i));
    EXPECT_EQ(emitted_rows(sorted), (std::vector<std::string>{"1#1", "1#4", "3#3", "5#0", "5#2"}));
    sorted.reverse = true;
    // emit_sorted left no rows behind, so the same object is filled again with only the direction
    // changed.
    for (std::uint64_t i = 0; i < 5; ++i) keep_row(sorted, row(sizes[i], i));
    EXPECT_EQ(emitted_rows(sorted), (std::vector<std::string>{"5#0", "5#2", "3#3", "1#1", "1#4"}))
        << "reversed, ties still in the order found";

    SortedRows disks;
    disks.key = SortKey::disk;
    // Labels decide first, then the numbers as signed values: -1 comes before 2, and 7 before 12,
    // which a comparison as text would turn round.
    const std::pair<const char*, int> keys[] = {{"GAMES", 12}, {"BACKUP", 2}, {"GAMES", 7}, {"BACKUP", -1}};
    std::uint64_t order = 0;
    for (const auto& [label, number] : keys) {
        SortedRow r;
        r.text_key = label;
        r.disk_number = number;
        r.order = order++;
        r.text = std::string(label) + " " + std::to_string(number) + "\n";
        keep_row(disks, std::move(r));
    }
    EXPECT_EQ(emitted_rows(disks), (std::vector<std::string>{"BACKUP -1", "BACKUP 2", "GAMES 7", "GAMES 12"}));
}

TEST(SortedRows, KeepsOnlyTheFirstNOfTheOrder) {
    SortedRows sorted;
    sorted.key = SortKey::size;
    sorted.reverse = true;
    // With the order reversed, the first 3 rows are those of the 3 largest sizes.
    sorted.most = 3;
    // The fixed seed gives the same sizes in every run.
    std::mt19937_64 random(27);
    std::uint64_t best[3] = {0, 0, 0};
    for (std::uint64_t i = 0; i < 20000; ++i) {
        const std::uint64_t size = random() % 1000000;
        SortedRow r = row(size, i);
        if (would_keep(sorted, r)) keep_row(sorted, std::move(r));
        ASSERT_LE(sorted.rows.size(), 3u);
        // An independent reckoning of the result: `best` stays in falling order, so best[2] is the
        // one to replace. From 9, 7, 4 a size of 8 gives 9, 7, 8, sorted to 9, 8, 7.
        if (size > best[2]) {
            best[2] = size;
            std::sort(best, best + 3, std::greater<>());
        }
    }
    const auto rows = emitted_rows(sorted);
    ASSERT_EQ(rows.size(), 3u);
    // Only the size before the '#' is compared, since `best` does not record which row it came
    // from.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rows[k].substr(0, rows[k].find('#')), std::to_string(best[k]));

    SortedRows none;
    none.key = SortKey::name;
    none.most = 0;
    EXPECT_FALSE(would_keep(none, row(1, 0)));
}
