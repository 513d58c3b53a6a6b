// What the updater's tests and its benchmark share: temporary folders,
// running tools, the scripted HTTPS server, signed packages and snapshots of
// folder trees. Nothing here depends on a test framework.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::test_support {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& p, const std::string& data,
                       fs::perms mode = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    fs::permissions(p, mode);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "tarvo-test-") {
        // mkdtemp replaces the six X's in place, so after it succeeds the buffer holds the name of
        // the folder it made, for example the prefix "tarvo-test-" followed by six random
        // characters.
        std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Errors are caught through the error_code, so the destructor never throws, and the chattr
    // status is not checked.
    ~TempDir() {
        // A test may leave a folder immutable; make it removable again.
        std::string cmd = "chattr -R -i '" + path_.string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(cmd.c_str());
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copying is deleted because each copy would remove the same folder when destroyed.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

  private:
    fs::path path_;
};

// The result of one spawned program; status stays -1 when the program could not be started at all.
struct CommandResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    // Standard output only; standard error is not redirected and goes where the parent's goes.
    std::string out;
};

// Runs a program (looked up on PATH) and collects its standard output.
inline CommandResult run_command(const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra_env = {}) {
    // The child writes its standard output into pipe_fds[1] and the parent reads it from
    // pipe_fds[0].
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    // Standard input comes from /dev/null, so a tool that reads input meets end of file at once.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
    // The pointers point into the strings of args, which live until the spawn is done; the
    // const_cast is needed because posix_spawnp takes non-const char pointers.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child's environment is a copy of the current one with each "NAME=value" of extra_env
    // appended after it.
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up on PATH; a nonzero rc means nothing was started.
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipe_fds[1]);
    CommandResult result;
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    // All output is read before waitpid, so a child that fills the pipe is not left blocked while
    // the parent waits for it.
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        result.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, the same as one that never started.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Throws naming only the program; the output is discarded.
inline void must_run(const std::vector<std::string>& args) {
    auto r = run_command(args);
    if (r.status != 0) throw std::runtime_error("command failed: " + args.front());
}

inline std::string base64_of(const std::string& data) {
    // The encoded length counts a terminating zero, e.g. 3 input bytes give 4 characters plus 1,
    // so out is 5 long before the resize below.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

inline fs::path fixture_secret_key() { return fs::path(TARVO_FIXTURES_DIR) / "update_test.key"; }
inline fs::path fixture_public_key() { return fs::path(TARVO_FIXTURES_DIR) / "update_test.pub"; }
// The key text as the updater's settings hold it: base64 of the key file.
inline std::string fixture_pubkey_b64() { return base64_of(read_file(fixture_public_key())); }

// A minisign signature of `file` as a manifest carries it (base64 of the
// signature file).
inline std::string sign_file(const fs::path& file,
                             const fs::path& secret_key = fixture_secret_key(),
                             bool legacy = false) {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {
        "minisign", "-S",         "-s", secret_key.string(), "-m", file.string(),
        "-x",       sig.string(), "-t", "tarvo test package"};
    // Inserting at index 2 gives "minisign -S -l -s ...", asking minisign for a legacy signature.
    if (legacy) args.insert(args.begin() + 2, "-l");
    must_run(args);
    return base64_of(read_file(sig));
}

// A second key pair, made now.
struct KeyPair {
    fs::path secret, pub;
};
inline KeyPair make_key_pair(const fs::path& dir) {
    KeyPair k{dir / "other.key", dir / "other.pub"};
    // -W makes the secret key without a password and -f lets an existing key pair at these paths
    // be overwritten.
    must_run({"minisign", "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.secret.string()});
    return k;
}

// A tar.gz from entries {name, type, data, mode, target}, built by Python's
// tarfile so that entries no well-behaved tool writes can be made too.
inline void make_package(const json& entries, const fs::path& out) {
    // The entries are written as JSON next to the output, as "<out>.json", and the Python script
    // builds the archive from that file.
    const fs::path desc = out.string() + ".json";
    write_file(desc, entries.dump());
    must_run({TARVO_PYTHON, TARVO_UPDATE_SERVER_PY, "make-package", desc.string(), out.string()});
}

// A tar.gz of `entries` plus one file of `size` bytes at `rel` (below the
// top folder) that holds nothing but a hole, made by GNU tar: as a sparse
// entry, or written out whole.
inline void make_package_with_big_file(const json& entries, const std::string& rel,
                                       std::uint64_t size, bool sparse, const fs::path& out) {
    // The scratch folder is emptied first, so files from an earlier run cannot end up in the
    // package.
    const fs::path work = out.string() + ".d";
    fs::remove_all(work);
    fs::create_directories(work);
    make_package(entries, out);
    must_run({"tar", "-xzf", out.string(), "-C", work.string()});
    // The package is expected to hold one top folder; the first entry found in the scratch folder
    // is taken as it.
    const auto top = fs::directory_iterator(work)->path();
    // truncate creates the file if the entries lack it and sets its length to size without writing
    // any data.
    must_run({"truncate", "-s", std::to_string(size), (top / rel).string()});
    // Packing with -C and only the top folder's name keeps the entry names as they were in the
    // first archive.
    std::vector<std::string> tar = {"tar", "-czf",        out.string(),
                                    "-C",  work.string(), top.filename().string()};
    // --sparse goes right after "tar", so GNU tar stores the hole as a sparse entry; without it
    // the zeros are written out whole.
    if (sparse) tar.insert(tar.begin() + 1, "--sparse");
    must_run(tar);
    fs::remove_all(work);
}

// The identifier of the program the tests update.
inline constexpr const char* TEST_IDENTIFIER = "com.tarvo.probe";

// An Info.plist as a bundle carries it.
inline std::string info_plist(const std::string& executable, const std::string& version,
                              const std::string& identifier = TEST_IDENTIFIER) {
    // The values are inserted as given, with no XML escaping, so they must be text that needs
    // none.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" +
           executable +
           "</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" +
           identifier +
           "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

// A bundle tree as the old and new application: Contents/Info.plist naming
// `executable` (and the version and identifier), and that executable.
inline json bundle_entries(const std::string& top, const std::string& executable,
                           const std::string& script, const std::string& marker,
                           const std::string& version = "1.0.8",
                           const std::string& identifier = TEST_IDENTIFIER) {
    // Folder entries end in "/" and carry type "dir"; the executable gets mode 0755 so that it can
    // be run.
    return json::array({
        {{"name", top + "/"}, {"type", "dir"}},
        {{"name", top + "/Contents/"}, {"type", "dir"}},
        {{"name", top + "/Contents/Info.plist"},
         {"data", info_plist(executable, version, identifier)}},
        {{"name", top + "/Contents/MacOS/"}, {"type", "dir"}},
        {{"name", top + "/Contents/MacOS/" + executable}, {"data", script}, {"mode", 0755}},
        {{"name", top + "/Contents/Resources/marker.txt"}, {"data", marker}},
    });
}

// Every entry below `root`: type, permission bits and content or target.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    // A std::map keyed by relative path, so two snapshots compare equal only when the same entries
    // have the same type, bits and content.
    std::map<std::string, std::string> out;
    // symlink_status is used so that a root which is a dangling link still counts as present; a
    // missing root gives an empty map.
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Keys are relative to root, e.g. "Contents/MacOS/probe" rather than a full path.
        const auto rel = it->path().lexically_relative(root).string();
        // Links are recorded as links and not followed; the iterator does not descend into linked
        // folders either, since it is not asked to.
        const auto st = fs::symlink_status(it->path());
        // Permission bits are stored as a decimal number, so mode 0755 becomes "493" and 0644
        // becomes "420", giving values such as "file:420:<content>".
        const auto bits = std::to_string(static_cast<unsigned>(st.permissions()));
        if (fs::is_symlink(st))
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st))
            out[rel] = "dir:" + bits;
        else
            out[rel] = "file:" + bits + ":" + read_file(it->path());
    }
    return out;
}

// The scripted HTTPS server of tests/support, run for a whole test suite.
class UpdateServer {
  public:
    // Serves with a certificate signed by the CA in `ca_dir` (ca.pem, ca.key).
    explicit UpdateServer(const fs::path& ca_dir) : work_("tarvo-update-server-") {
        // in_pipe becomes the server's standard input and out_pipe its standard output; the parent
        // keeps in_pipe[1] until the destructor closes it.
        int in_pipe[2], out_pipe[2];
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        // The child closes the parent's ends, so the pipes have only the intended holders.
        posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
        posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
        const std::string ca_cert = (ca_dir / "ca.pem").string();
        const std::string ca_key = (ca_dir / "ca.key").string();
        // The server's working files lie inside work_ and are removed along with it.
        const std::string workdir = (work_.path() / "server").string();
        std::vector<std::string> args = {TARVO_PYTHON, TARVO_UPDATE_SERVER_PY,
                                         "serve",      "--workdir",
                                         workdir,      "--ca-cert",
                                         ca_cert,      "--ca-key",
                                         ca_key};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("could not start the update server");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_ = in_pipe[1];
        std::string line;
        // Reading one byte at a time stops exactly at the first newline, which ends the line that
        // announces the ports.
        char c;
        while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out_pipe[0]);
        // An empty line means the server ended or failed before announcing its ports, so it is
        // reaped before the throw.
        if (line.empty()) {
            ::close(stdin_);
            ::waitpid(pid_, nullptr, 0);
            throw std::runtime_error("the update server printed no ports (see its error output)");
        }
        // The line is a JSON object with keys "https", "untrusted", "wronghost" and "http"; a
        // missing key makes at() throw and a malformed line makes parse throw.
        const auto ports = json::parse(line);
        https_port = ports.at("https");
        untrusted_port = ports.at("untrusted");
        wrong_host_port = ports.at("wronghost");
        http_port = ports.at("http");
    }
    // Closing the server's standard input comes before waitpid, and the member work_ is only
    // destroyed after this body, so the folder is removed once the server process has ended.
    ~UpdateServer() {
        ::close(stdin_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    std::string https(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(https_port) + path;
    }
    std::string untrusted(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(untrusted_port) + path;
    }
    // A certificate of the trusted CA, made out to another host name.
    std::string wrong_host(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(wrong_host_port) + path;
    }
    // Plain HTTP on http_port also carries the control requests below.
    std::string http(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_port) + path;
    }

    void reset() { control("POST", "/_control/reset", "{}"); }
    // Posts a one-key object {path: response} to the server's route table.
    void route(const std::string& path, const json& response) {
        control("POST", "/_control/routes", json{{path, response}}.dump());
    }
    json requests() { return json::parse(control("GET", "/_control/requests", "")); }
    const fs::path& workdir() const { return work_.path(); }

    // Filled from the server's announcement in the constructor and 0 before it.
    int https_port = 0, untrusted_port = 0, wrong_host_port = 0, http_port = 0;

  private:
    // Each call uses its own libcurl handle, cleaned up before returning or throwing.
    std::string control(const std::string& method, const std::string& path,
                        const std::string& body) {
        CURL* h = curl_easy_init();
        std::string out;
        const std::string url = http(path);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // An empty proxy string makes libcurl ignore proxy variables in the environment, so the
        // request goes straight to 127.0.0.1.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        // Setting POSTFIELDS turns the request into a POST; otherwise libcurl sends a GET.
        if (method == "POST") curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(
            h, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
                static_cast<std::string*>(u)->append(d, s * n);
                return s * n;
            });
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
        const auto rc = curl_easy_perform(h);
        curl_easy_cleanup(h);
        // Only transport errors throw; the body is returned whatever HTTP status came with it.
        if (rc != CURLE_OK) throw std::runtime_error("update server control failed");
        return out;
    }

    // Declared first, so the folder exists before the constructor body starts the server in it.
    TempDir work_;
    pid_t pid_ = 0;
    int stdin_ = -1;
};

// A port on 127.0.0.1 where nothing listens.
inline int closed_port() {
    // The address is zero-initialized, so sin_port is 0 and bind lets the kernel choose a free
    // port, which getsockname then reports.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    // Once the socket is closed nothing listens on that port; ntohs turns it from network to host
    // byte order.
    return ntohs(addr.sin_port);
}

}  // namespace tarvo::test_support
