// The app-local origin's assets: a lookup in the compiled-in table with its
// brotli decoding, against the brotli command-line tool decoding the same
// compressed entries, in one run. The tool gets every entry as a file and
// decodes the whole list many times over in one process (--test: decode and
// discard, nothing written), so its start-up is spread as thinly as the
// table's per-lookup costs are.
//
//     bench_assets [ROUNDS] [RUNS]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context/build_app_context.hpp"
#include "framework/assets/serve.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Wall time in seconds since `start`, measured on the steady clock so clock adjustments cannot
// stretch or shrink a sample.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone; for an even count it
// returns the upper middle, e.g. [0.4, 0.1, 0.3, 0.2] sorts to [0.1, 0.2, 0.3, 0.4] and gives 0.3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs argv; the wall time, or a negative value on failure.
double run_tool(const std::vector<std::string>& argv) {
    // execvp takes an array of non-const char pointers ending in a null pointer; it does not write
    // through them, so the const_cast only adapts the type.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Flushing first means the summary line already printed appears before anything the tool
    // writes, and the child starts with no pending stdout buffer.
    std::fflush(stdout);
    // The clock starts before fork, so process creation and the tool's own start-up are part of
    // its time.
    const auto start = Clock::now();
    // In the child, exec replaces the process; if it fails, _exit(127) leaves without running exit
    // handlers, and the parent sees a non-zero status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // waitpid blocks until the child ends, so the time covers the tool's whole run.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took = seconds_since(start);
    // Only a normal exit with status 0 counts; death by a signal, or 127 from a failed exec,
    // yields -1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments, 3000 rounds and 7 runs; atoi turns a non-numeric argument into 0.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    auto context = tarvo::context::build_app_context();
    // Both the context and its asset table must exist, since everything below dereferences them.
    if (!context || !context->assets) {
        std::fprintf(stderr, "no application context\n");
        return 1;
    }
    const auto& table = *context->assets;
    // Each entry pairs a key with its compressed bytes; the keys drive lookups and the bytes
    // become the tool's input files.
    const auto entries = table.list_entries();

    // The process id in the folder name keeps concurrent runs from sharing files.
    const fs::path dir =
        fs::temp_directory_path() / ("tarvo-assets-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> files;
    std::size_t compressed = 0, decoded = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [key, data] = entries[i];
        // Files are named by index rather than by key, so keys containing slashes need no
        // subfolders.
        files.push_back((dir / (std::to_string(i) + ".br")).string());
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        compressed += data.size();
        // One lookup per entry gives the decoded size; their sum is the byte count every rate
        // below is based on.
        decoded += table.lookup(key)->size();
    }
    std::printf(
        "%zu assets, %zu bytes compressed, %zu decoded; %d rounds over all of them per run, median "
        "of %d\n",
        entries.size(), compressed, decoded, rounds, runs);

    // The file list is repeated once per round, so the single tool process decodes as many entries
    // as the table loops do; e.g. 10 entries and 3000 rounds give 30002 arguments.
    std::vector<std::string> tool = {"brotli", "--test"};
    for (int r = 0; r < rounds; ++r) tool.insert(tool.end(), files.begin(), files.end());

    std::vector<double> table_times, serve_times, tool_times;
    std::size_t sink = 0;
    // Each run times the table, then the full serve path, then the tool.
    for (int run = 0; run < runs; ++run) {  // interleaved, so drift hits both alike
        auto start = Clock::now();
        // Adding every size into sink gives the loop a result that is used after timing.
        for (int r = 0; r < rounds; ++r)
            for (const auto& [key, data] : entries) sink += table.lookup(key)->size();
        table_times.push_back(seconds_since(start));

        start = Clock::now();
        // The page and app origins are the same app-local origin, and each key is appended to it
        // to form the requested address.
        for (int r = 0; r < rounds; ++r)
            for (const auto& [key, data] : entries)
                sink += tarvo::framework::serve_app_asset(table, "tarvo://localhost",
                                                          "tarvo://localhost" + std::string(key),
                                                          "tarvo://localhost")
                            .body.size();
        serve_times.push_back(seconds_since(start));

        // A failing tool ends the benchmark at once, removing the temporary folder first.
        const double took = run_tool(tool);
        if (took < 0) {
            std::fprintf(stderr, "the brotli tool failed\n");
            fs::remove_all(dir);
            return 1;
        }
        tool_times.push_back(took);
    }
    fs::remove_all(dir);
    // Reading sink here keeps the timed loops' results in use; a zero total means nothing was
    // decoded.
    if (sink == 0) return 1;

    // Every rate is decoded output: decoded bytes times rounds, divided by the median seconds,
    // e.g. 2,000,000 bytes × 3000 rounds in 1.5 s gives 4000 MB/s.
    const double bytes = static_cast<double>(decoded) * rounds;
    const double table_rate = bytes / median(table_times) / 1e6;
    const double serve_rate = bytes / median(serve_times) / 1e6;
    const double tool_rate = bytes / median(tool_times) / 1e6;
    std::printf("decoded output per second (MB/s, median):\n");
    std::printf("  table lookup + decode     %8.1f\n", table_rate);
    std::printf("  whole app-local answer    %8.1f  (path, lookup, decode, UTF-8 check, type)\n",
                serve_rate);
    std::printf("  brotli tool               %8.1f\n", tool_rate);
    // A ratio above 1 means the in-process path produced decoded bytes faster than the tool.
    std::printf("ratio, table lookup + decode / brotli tool: %.2fx\n", table_rate / tool_rate);
    std::printf("ratio, whole app-local answer / brotli tool: %.2fx\n", serve_rate / tool_rate);
    return 0;
}
