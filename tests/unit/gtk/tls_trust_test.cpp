/*
 * Checks ExtraRoots, a parsed bundle of extra root certificates, against certificates generated
 * once for the whole suite by an openssl shell script in a temporary directory. SetUpTestSuite
 * writes two self-signed CAs and three leaves there, read returns the text of a named .pem file,
 * and leaf loads that text as a GTlsCertificate. Each test parses bundles with ExtraRoots::parse
 * and checks trusted_host, trusted_by_system or size against a table of cases. The directory is
 * shared static state, so every test depends on SetUpTestSuite having finished without a failed
 * assertion.
 */
#include "framework/backend/gtk/tls_trust.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using tarvo::framework::gtk::ExtraRoots;
using tarvo::framework::gtk::GObjectRef;

// Two independent CAs and leaves made with openssl for this run.
class ExtraRootsTest : public ::testing::Test {
  protected:
    // Shared by every test in the suite: set once in SetUpTestSuite and deleted with its contents
    // in TearDownTestSuite.
    static inline fs::path dir;

    static void SetUpTestSuite() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // array and not a string literal; a null return means no directory exists and the setup
        // stops.
        char pattern[] = "/tmp/tarvo-tls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string d = dir.string();
        const std::string script = R"(
set -e
cd ")" + d + R"("
ca() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.pem \
  -days 2 -subj "/CN=$1" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign ; }
leaf() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.csr -subj "/CN=$1"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" > $1.ext
  openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -CAcreateserial -out $1.pem -days 2 -extfile $1.ext ; }
ca ca1; ca ca2
leaf local ca1 IP:127.0.0.1,DNS:localhost
leaf stranger ca2 IP:127.0.0.1
leaf elsewhere ca1 DNS:other.example
)";
        // The script goes inside single quotes for bash -c, so every quote in it must be escaped
        // first; output is thrown away and only a zero exit status passes.
        ASSERT_EQ(std::system(("bash -c '" + escape(script) + "' >/dev/null 2>&1").c_str()), 0);
    }

    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Each single quote becomes close-quote, escaped quote, reopen-quote: it's turns into it'\''s,
    // which bash reads back as it's inside the outer single quotes.
    static std::string escape(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        return out;
    }

    // Returns the whole of dir/name.pem as one string; a file that cannot be opened yields no
    // text, which the later parse or certificate assertions then catch.
    static std::string read(const std::string& name) {
        std::ifstream in(dir / (name + ".pem"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A length of -1 tells GLib the PEM text is null-terminated; with no error pointer, a parse
    // failure shows only as a null certificate, which the callers assert against.
    static GObjectRef<GTlsCertificate> leaf(const std::string& name) {
        const auto pem = read(name);
        return GObjectRef<GTlsCertificate>::adopt(
            g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
    }
};

// Each case pairs a root bundle, a leaf and a URI with the host trusted_host must return; nullopt
// marks a leaf from the wrong CA, a leaf for another host, or a URI that does not parse.
TEST_F(ExtraRootsTest, AllowsOnlyCertificatesTheRootsIssuedForTheHostAsked) {
    struct Case {
        const char* what;
        std::string roots;
        std::string leaf;
        const char* uri;
        std::optional<std::string> host;
    };
    const std::vector<Case> cases = {
        {"issued by the root for that address", read("ca1"), "local", "https://127.0.0.1:8443/main",
         "127.0.0.1"},
        {"issued by the root for that name", read("ca1"), "local", "https://localhost:8443/",
         "localhost"},
        {"issued by the second root of a bundle", read("ca2") + read("ca1"), "local",
         "https://127.0.0.1/", "127.0.0.1"},
        {"issued by another CA", read("ca1"), "stranger", "https://127.0.0.1/", std::nullopt},
        {"issued by the root for another host", read("ca1"), "elsewhere", "https://127.0.0.1/",
         std::nullopt},
        {"an address that does not parse", read("ca1"), "local", "not an address", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Parsing is asserted to succeed first, so a failing case points at trusted_host and not
        // at the bundle text.
        auto roots = ExtraRoots::parse(c.roots);
        ASSERT_TRUE(roots);
        auto cert = leaf(c.leaf);
        ASSERT_TRUE(cert);
        EXPECT_EQ(roots->trusted_host(c.uri, cert.get()), c.host);
    }
}

// Reads the system bundle at a fixed Debian-style path and skips when that file holds no
// certificate.
TEST_F(ExtraRootsTest, IsTrustedBySystemOnlyWhenTheSystemStoreHoldsEveryRoot) {
    // The first root of the system's own bundle, which that store trusts.
    std::ifstream in("/etc/ssl/certs/ca-certificates.crt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string bundle = text.str();
    const auto end = bundle.find("-----END CERTIFICATE-----");
    if (end == std::string::npos) GTEST_SKIP() << "no system certificate bundle here";
    // Cuts after the first END marker and puts the marker back, leaving exactly the bundle's first
    // PEM block.
    const std::string system_root = bundle.substr(0, end) + "-----END CERTIFICATE-----\n";

    struct Case {
        const char* what;
        std::string roots;
        bool trusted;
    };
    // Only a bundle whose every root is in the system store counts; one foreign root makes the
    // whole bundle untrusted.
    const std::vector<Case> cases = {
        {"a root of the system store", system_root, true},
        {"a root made for this run", read("ca1"), false},
        {"a bundle with one root the store lacks", system_root + read("ca1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto roots = ExtraRoots::parse(c.roots);
        ASSERT_TRUE(roots);
        EXPECT_EQ(roots->trusted_by_system(), c.trusted);
    }
}

// Text outside BEGIN/END blocks is skipped, so the comment line adds nothing and the count stays
// 2, while an empty input or a block whose body is not base64 makes parse return nothing.
TEST_F(ExtraRootsTest, ReadsEveryCertificateOfABundleAndNothingFromOtherText) {
    auto bundle = ExtraRoots::parse("comment line\n" + read("ca1") + "\n" + read("ca2"));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->size(), 2u);
    EXPECT_FALSE(ExtraRoots::parse(""));
    EXPECT_FALSE(
        ExtraRoots::parse("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
}

}  // namespace
