// Loading the recent history (the application's start-up read) from files
// of 100 KB, 10 MB and 100 MB of ordinary records. The store reads the
// newest 50 lines from the end in 4096-byte chunks, so the time and the
// "bytes_read" counter (from /proc/self/io, every byte the process read)
// stay the same however large the file; "file_bytes" shows the file size for
// comparison. The files are written once into a temporary folder, which is
// removed at the end.
#include "quillo/history/HistoryRecord.h"
#include "quillo/history/RecentHistoryStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace quillo;
using namespace quillo::history;

namespace {

class Files {
public:
    Files()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillo-history-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_folder = pattern;
    }
    ~Files()
    {
        std::error_code ignored; // a leftover temporary folder harms nothing
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    // A history file of at least `bytes` bytes of records with a context.
    const std::filesystem::path &ofSize(std::size_t bytes)
    {
        auto &path = m_paths[bytes];
        if (!path.empty())
            return path;
        path = m_folder / ("history-" + std::to_string(bytes) + ".jsonl");
        core::TranscriptionPipelineContext context;
        context.rawASRText = "please send the report to the team by friday";
        context.finalText = "Please send the report to the team by Friday.";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::size_t written = 0;
        for (std::int64_t i = 0; written < bytes; ++i) {
            const RecentHistoryItem item{Uuid::random(), "Please send the report to the team by Friday. " + std::to_string(i),
                                         Timestamp(std::chrono::seconds(1700000000 + i)), 10, context};
            const std::string line = encodeLine(item);
            out << line;
            written += line.size();
        }
        return path;
    }

    bool ready() const { return !m_folder.empty(); }

private:
    std::filesystem::path m_folder;
    std::map<std::size_t, std::filesystem::path> m_paths;
};

Files &files()
{
    static Files instance;
    return instance;
}

// Bytes this process has read through read() and its kin so far.
long long bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

void BM_LoadHistory(benchmark::State &state)
{
    if (!files().ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto &path = files().ofSize(size);
    long long read = 0;
    std::size_t items = 0;
    for (auto _ : state) {
        const long long before = bytesReadSoFar();
        RecentHistoryStore store(RecentHistoryStore::Options{path, RecentHistoryStore::kDefaultMaxHistory, [](const std::string &) {}});
        const long long after = bytesReadSoFar();
        // Includes the few hundred bytes of reading /proc/self/io itself.
        read += after - before;
        items = store.items().size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["bytes_read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
    state.counters["items"] = static_cast<double>(items);
}

BENCHMARK(BM_LoadHistory)->Arg(100 << 10)->Arg(10 << 20)->Arg(100 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
