// The description list under load: the look-up of one name in lists of
// 5,000 and 100,000 records, and the loading of a 5,000-line list file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "descriptions/description_list.h"
#include "platform/platform.h"

namespace {

constexpr int column = 30;

// One line of a list: the name, blanks up to the description column, then
// the description.
std::string list_line(const std::string& name, const std::string& description) {
    std::string line = name;
    line.resize(column, ' ');
    return line + description + "\n";
}

// Filler names in the style of a file archive, F0000001.ZIP and so on:
// twelve characters, all beginning with F, so that the names looked up
// below are the only records beginning with A or Z.
std::string filler_name(std::size_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "F%07zu.ZIP", k);
    return name;
}

// `count` lines: AUTOEXEC.BAT first, ZZLASTFL.TXT last, fillers between.
// Every line is shorter than 80 characters, so lines and records agree.
std::string list_text(std::size_t count) {
    std::string text = list_line("AUTOEXEC.BAT", "Start-up commands for the first disk");
    for (std::size_t k = 1; k + 1 < count; ++k) {
        text += list_line(filler_name(k), "Archive number " + std::to_string(k) + " of the collection");
    }
    text += list_line("ZZLASTFL.TXT", "The last file of the list");
    return text;
}

// Lists are built once for each length and shared by every benchmark.
const DescriptionList& list_of(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<DescriptionList>> lists;
    auto& list = lists[count];
    if (!list) {
        list = std::make_unique<DescriptionList>();
        std::string text = list_text(count);
        TextStream stream = text_stream_over(std::string_view(text));
        store_records(*list, stream, nullptr);
        if (list->record_count != count) std::abort();
    }
    return *list;
}

struct LookUp {
    const char* where;
    std::string name;
    bool found;
};

// A hit on the first record, a hit on the last and a miss, for names of 1,
// 8 and 12 characters. The misses fall among the fillers' names: the
// 12-character one differs from F0002500.ZIP only in its extension.
const std::vector<LookUp>& look_ups() {
    static const std::vector<LookUp> cases = {
        {"first", "A", true},          {"first", "AUTOEXEC", true}, {"first", "AUTOEXEC.BAT", true},
        {"last", "Z", true},           {"last", "ZZLASTFL", true},  {"last", "ZZLASTFL.TXT", true},
        {"miss", "Q", false},          {"miss", "F000.EXE", false}, {"miss", "F0002500.ARJ", false},
    };
    return cases;
}

void find_description_bench(benchmark::State& state, std::size_t count, LookUp look_up) {
    const DescriptionList& list = list_of(count);
    if (find_description(list, look_up.name, column).has_value() != look_up.found) {
        state.SkipWithError("the look-up does not give the expected result");
        return;
    }
    for (auto _ : state) {
        auto description = find_description(list, look_up.name, column);
        benchmark::DoNotOptimize(description);
    }
}

// A 5,000-line list in a temporary directory of its own, removed at exit.
class ListFile {
public:
    ListFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "voldex-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        directory_ = pattern;
        path_ = (directory_ / "FILES.BBS").string();
        std::FILE* out = std::fopen(path_.c_str(), "wb");
        if (out == nullptr) std::abort();
        std::string text = list_text(5000);
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) std::abort();
        if (std::fclose(out) != 0) std::abort();
    }
    ~ListFile() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path directory_;
    std::string path_;
};

// What loading the list at the start of a run does, less its caption and
// its mark: open, read every record, build the index, close.
void load_list_file_bench(benchmark::State& state) {
    ListFile file;
    DescriptionList list;
    for (auto _ : state) {
        list = DescriptionList{};
        auto opened = platform::open_for_reading(file.path());
        if (!opened) {
            state.SkipWithError("cannot open the list file");
            return;
        }
        TextStream stream = text_stream_over(*opened);
        store_records(list, stream, nullptr);
        platform::close(*opened);
        benchmark::DoNotOptimize(list.record_count);
    }
    if (list.record_count != 5000) state.SkipWithError("the list did not load whole");
    state.SetItemsProcessed(state.iterations() * 5000);
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t count : {std::size_t{5000}, std::size_t{100000}}) {
        for (const LookUp& look_up : look_ups()) {
            std::string name = "find_description/" + std::to_string(count) + "/" + look_up.where + "/" +
                               std::to_string(look_up.name.size());
            benchmark::RegisterBenchmark(name.c_str(), find_description_bench, count, look_up);
        }
    }
    benchmark::RegisterBenchmark("load_list_file/5000", load_list_file_bench)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
