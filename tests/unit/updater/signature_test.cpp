// Minisign signatures made by the minisign tool, checked by the updater.
#include "framework/updater/signature.hpp"

#include <gtest/gtest.h>

#include "unit/updater/update_test_support.hpp"

namespace {

using namespace tarvo::framework;
using namespace tarvo::test_support;

// Each test starts from a package file in its own temporary folder and the signature that
// sign_file makes of it in SetUp. That signature verifies against fixture_pubkey_b64, as the first
// test shows, so each case changes only the one part it tests.
class SignatureCheck : public testing::Test {
  protected:
    void SetUp() override {
        write_file(package_path, package);
        signature = sign_file(package_path);
    }
    // Wraps the text in a PackageBuffer and defaults to the fixture's public key, so a case passes
    // only the data, signature or key it alters.
    std::expected<void, UpdateError> verify(const std::string& data, const std::string& sig,
                                            const std::string& key = fixture_pubkey_b64()) {
        return verify_update_signature(PackageBuffer(bytes_of(data)), sig, key);
    }
    // The signature file's text with one line replaced, encoded again.
    std::string with_line(int index, const std::string& line) {
        // Reads the .minisig beside the package, which holds the latest signing of package_path.
        // For this reason `edited` is built before `other_sig` signs the same path again.
        auto sig_text = read_file(package_path.string() + ".minisig");
        std::vector<std::string> lines;
        std::istringstream in(sig_text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // The index counts from zero and must be below the number of lines. In the minisign
        // layout, 1 is the signature line and 2 is the trusted comment.
        lines[index] = line;
        std::string out;
        // getline dropped every newline, so each line gets one back, the last line included.
        for (const auto& l : lines) out += l + "\n";
        return base64_of(out);
    }

    TempDir dir;
    fs::path package_path = dir / "package.tar.gz";
    // The length 19 keeps the embedded NUL and the byte after it. Without the length the literal
    // would end at the \0.
    std::string package = std::string("\x1f\x8b package bytes \0\xff", 19);
    std::string signature;
};

// Both the default signing and the legacy=true one are accepted for the same bytes. An empty file
// signed as such verifies against empty data.
TEST_F(SignatureCheck, AcceptsHashedAndLegacySignaturesOfTheKey) {
    EXPECT_TRUE(verify(package, signature));
    EXPECT_TRUE(verify(package, sign_file(package_path, fixture_secret_key(), /*legacy=*/true)));
    write_file(dir / "empty", "");
    EXPECT_TRUE(verify("", sign_file(dir / "empty")));
}

TEST_F(SignatureCheck, RefusesEveryMismatchAsMinisign) {
    const auto other = make_key_pair(dir.path());
    // The length stays the same and only the last byte changes, so the mismatch comes from the
    // content alone.
    const std::string tampered = package.substr(0, package.size() - 1) + "!";
    // Changing the trusted comment leaves the data's signature valid but breaks the one over the
    // comment. That is why this case expects the comment-specific text.
    const std::string edited = with_line(2, "trusted comment: something else");
    const std::string other_sig = sign_file(package_path, other.secret);
    struct Case {
        std::string name, data, sig, why;
    };
    // Every case must fail with exactly UpdateError::minisign of its text. The case name labels
    // any failure.
    for (const auto& c : {
             Case{"tampered package", tampered, signature, "Signature verification failed"},
             Case{"empty package", "", signature, "Signature verification failed"},
             Case{"other key", package, other_sig,
                  "The signature was created with a different key than the one provided"},
             Case{"edited trusted comment", package, edited,
                  "Comment signature verification failed"},
         }) {
        auto r = verify(c.data, c.sig);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), UpdateError::minisign(c.why)) << c.name;
    }
}

TEST_F(SignatureCheck, TellsApartBadEncodingBadTextAndBadFiles) {
    const std::string key = fixture_pubkey_b64();
    // Calls error() unchecked, so every use expects verification to fail.
    auto kind_of = [&](const std::string& sig, const std::string& k) {
        return verify(package, sig, k).error().kind;
    };
    using K = UpdateError::Kind;
    // Padding is required, and only the standard alphabet.
    EXPECT_EQ(kind_of(signature.substr(0, signature.find('=')), key), K::Base64);
    // Dropping the last character of the key leaves its base64 length wrong.
    EXPECT_EQ(kind_of(signature, key.substr(0, key.size() - 1)), K::Base64);
    EXPECT_EQ(kind_of(signature + "\n", key), K::Base64);
    std::string urlsafe = signature;
    std::replace(urlsafe.begin(), urlsafe.end(), '+', '-');
    // Only checked when the signature holds a '+'; otherwise the replacement changes nothing.
    if (urlsafe != signature) {
        EXPECT_EQ(kind_of(urlsafe, key), K::Base64);
    }

    // Bytes that are no UTF-8 text carry the base64 text received.
    const std::string not_utf8 = base64_of("\xff\xfe\xfd");
    auto r = verify(package, not_utf8, key);
    ASSERT_FALSE(r);
    // The error carries the base64 text as it was received, not the decoded bytes.
    EXPECT_EQ(r.error(), UpdateError::signature_utf8(not_utf8));
    EXPECT_EQ(kind_of(signature, base64_of("\xc0\xaf")), K::SignatureUtf8);  // overlong form

    // Well-encoded text that is no minisign file.
    EXPECT_EQ(kind_of(base64_of("hello"), key), K::Minisign);
    EXPECT_EQ(kind_of(with_line(1, "AAAA"), key), K::Minisign);
    EXPECT_EQ(kind_of(signature, base64_of("untrusted comment: k\nAAAA\n")), K::Minisign);
    EXPECT_EQ(kind_of(signature, signature), K::Minisign);  // a signature is no key
}

// A variant with a value prints across lines with a four-space indent and a trailing comma. A
// variant without one prints its bare name.
TEST(SignatureUpdateErrors, PrintInTheMultiLineForm) {
    EXPECT_EQ(format_debug(UpdateError::minisign("Signature verification failed")),
              "Minisign(\n    \"Signature verification failed\",\n)");
    EXPECT_EQ(format_debug(UpdateError::release_not_found()), "ReleaseNotFound");
}

}  // namespace
