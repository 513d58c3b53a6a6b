// The update road against its peer, on the same signed 50 MiB package served
// over loopback HTTPS by the scripted update server:
//   ours:  download into memory, verify the minisign signature, extract from
//          memory, swap the bundle (one process per run);
//   peer:  curl -o, then minisign -V, then tar xzf (three processes).
// Prints each median, the ratio ours/peer and the road's peak RSS against
// the package size + 30 MiB. A road run is this program started again with
// --road, so its peak RSS is its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/support/update_support.hpp"
#include "framework/debug.hpp"
#include "framework/updater/install.hpp"
#include "framework/updater/signature.hpp"
#include "framework/updater/updater.hpp"

// The parent's environment, copied into each spawned child's along with the extra entries.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarvo::framework;
using Clock = std::chrono::steady_clock;
using tarvo::test_support::base64_of;
using tarvo::test_support::read_file;

// One spawned process: its exit status (-1 if it did not spawn or did not exit normally), wall
// seconds, and peak resident size as wait4 reports it.
struct Run {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
};

// Starts a program, waits for it, and takes its time and peak RSS.
Run run(const std::vector<std::string>& args, const std::vector<std::string>& env_extra = {},
        bool quiet = true) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Owned copies, so data() gives the mutable pointers posix_spawnp takes, and they stay valid
    // until it returns.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In quiet mode the child's stdout goes to /dev/null; stderr stays attached.
    if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    Run r;
    // posix_spawnp searches PATH for argv[0]; if the spawn fails, r keeps status -1 and zero time.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.max_rss_kib = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

// One road: the body of a road run, in a process of its own.
int road(const std::string& url, const std::string& signature, const std::string& pubkey,
         const fs::path& bundle) {
    AvailableUpdate update;
    auto parsed = parse_absolute_url(url);
    if (!parsed) return 2;
    update.download_url = *parsed;
    // The version and identifier match the Info.plist main writes into the package.
    update.version = *SemVer::parse("1.0.8");
    update.identifier = "com.tarvo";
    update.signature = signature;
    update.pubkey = pubkey;
    update.bundle_path = bundle;
    // The progress call builds the record text the shell builds per chunk.
    std::uint64_t total = 0;
    std::size_t chunks = 0;
    // Counts bytes and chunks and builds the progress text each time; the empty check makes the
    // result used, so the formatting work is kept.
    auto on_chunk = [&](std::size_t n, std::optional<std::uint64_t> announced) {
        total += n;
        ++chunks;
        std::string message =
            "downloaded " + std::to_string(total) + " from " + debug_optional_number(announced);
        if (message.empty()) std::abort();
    };
    auto done = download_and_install_update_now(update, on_chunk, [] {});
    if (!done) {
        std::fprintf(stderr, "road failed: %s\n", format_debug(done.error()).c_str());
        return 1;
    }
    // A run succeeds only if at least one chunk arrived.
    return chunks > 0 ? 0 : 1;
}

// Before each run the bundle is reset to one whose executable reads "old", so every swap starts
// from the same state.
void make_old_bundle(const fs::path& bundle) {
    fs::remove_all(bundle);
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS/tarvo") << "old";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode needs exactly the flag plus four values: URL, signature, public key and bundle
    // path.
    if (argc == 6 && std::string(argv[1]) == "--road")
        return road(argv[2], argv[3], argv[4], argv[5]);

    int size_mib = 50, runs = 5;
    // Options are read in pairs; a trailing lone argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--size-mib") size_mib = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    }
    // mkdtemp replaces the XXXXXX in place with a unique suffix.
    char pattern[] = "/tmp/tarvo-bench-update-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    // This program's own path, used to start itself again for each road run.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string ca = std::string(TARVO_BENCH_CA_DIR) + "/ca.pem";
    const std::string pub = std::string(TARVO_FIXTURES_DIR) + "/update_test.pub";
    const std::string key = std::string(TARVO_FIXTURES_DIR) + "/update_test.key";

    // The package: a bundle of incompressible files, gzip'd tar, signed.
    const fs::path payload = work / "payload/Tarvo.app";
    fs::create_directories(payload / "Contents/MacOS");
    fs::create_directories(payload / "Contents/Resources");
    std::ofstream(payload / "Contents/Info.plist")
        << tarvo::test_support::info_plist("tarvo", "1.0.8", "com.tarvo");
    std::ofstream(payload / "Contents/MacOS/tarvo") << "#!/bin/sh\n";
    fs::permissions(payload / "Contents/MacOS/tarvo", fs::perms(0755));
    // A fixed seed gives the same bytes on every run, and random 64-bit words barely compress, so
    // the package stays close to size_mib MiB; by default that is 50 files of 1 MiB.
    std::mt19937_64 random(42);
    // 131072 words of 8 bytes make one 1 MiB block.
    std::vector<std::uint64_t> block((1 << 20) / 8);
    for (int i = 0; i < size_mib; ++i) {
        for (auto& w : block) w = random();
        std::ofstream(payload / ("Contents/Resources/data" + std::to_string(i) + ".bin"),
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    const fs::path package = work / "package.tar.gz";
    if (run({"tar", "-czf", package.string(), "-C", (work / "payload").string(), "Tarvo.app"})
            .status != 0)
        return 1;
    const fs::path sig = work / "package.tar.gz.minisig";
    if (run({"minisign", "-S", "-s", key, "-m", package.string(), "-x", sig.string()}).status != 0)
        return 1;
    // Both are passed to the road as base64 text of the files.
    const std::string signature = base64_of(read_file(sig));
    const std::string pubkey = base64_of(read_file(pub));
    const auto package_size = fs::file_size(package);

    // The server, for both sides.
    tarvo::test_support::UpdateServer server(TARVO_BENCH_CA_DIR);
    // Both sides download from this one route over HTTPS.
    server.route("/package.tar.gz", {{"body_file", package.string()}});
    const std::string url = server.https("/package.tar.gz");

    std::vector<double> ours, peer;
    long road_rss = 0, peer_rss = 0;
    const fs::path bundle = work / "apps/Tarvo.app";
    fs::create_directories(work / "tmp");
    for (int i = 0; i < runs; ++i) {
        make_old_bundle(bundle);
        // TMPDIR sends the road's temporary files into the work folder; quiet is off, so its
        // stdout shows.
        const Run r = run({self.string(), "--road", url, signature, pubkey, bundle.string()},
                          {"TMPDIR=" + (work / "tmp").string()}, false);
        if (r.status != 0) {
            std::fprintf(stderr, "the road failed\n");
            return 1;
        }
        ours.push_back(r.seconds);
        road_rss = std::max(road_rss, r.max_rss_kib);

        // The peer starts from an empty folder each run; its time covers all three processes in
        // order.
        const fs::path peer_dir = work / "peer";
        fs::remove_all(peer_dir);
        fs::create_directories(peer_dir / "x");
        const fs::path file = peer_dir / "package.tar.gz";
        const auto start = Clock::now();
        const Run a = run({"curl", "-s", "--cacert", ca, "-o", file.string(), url});
        const Run b =
            run({"minisign", "-V", "-q", "-p", pub, "-m", file.string(), "-x", sig.string()});
        const Run c = run({"tar", "-xzf", file.string(), "-C", (peer_dir / "x").string()});
        if (a.status != 0 || b.status != 0 || c.status != 0) {
            std::fprintf(stderr, "the peer failed\n");
            return 1;
        }
        peer.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // The peer figure is the largest single process, not a sum of the three.
        peer_rss = std::max({peer_rss, a.max_rss_kib, b.max_rss_kib, c.max_rss_kib});
    }
    fs::remove_all(work);

    // Package bytes to MiB, e.g. 52,428,800 bytes gives 50.0.
    const double package_mib = static_cast<double>(package_size) / (1 << 20);
    const double ratio = median(ours) / median(peer);
    const double rss_mib = road_rss / 1024.0;
    std::printf("update road, %.1f MiB package over loopback HTTPS, %d runs (medians)\n",
                package_mib, runs);
    std::printf("  ours (download, verify, extract, swap):  %7.1f ms\n", median(ours) * 1000);
    std::printf("  peer (curl -o, minisign -V, tar xzf):    %7.1f ms\n", median(peer) * 1000);
    std::printf("  ratio ours/peer: %.2f (target <= 1.00) %s\n", ratio,
                ratio <= 1.0 ? "ok" : "MISSED");
    // The RSS target is the package size plus 30 MiB, e.g. 80 MiB for a 50 MiB package.
    std::printf(
        "  peak RSS of the road: %.1f MiB (target <= %.1f MiB) %s; largest peer process %.1f MiB\n",
        rss_mib, package_mib + 30, rss_mib <= package_mib + 30 ? "ok" : "MISSED",
        peer_rss / 1024.0);
    return 0;
}
