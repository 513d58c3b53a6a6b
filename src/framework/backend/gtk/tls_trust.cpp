/*
 * Parses PEM text into root certificates and checks server certificates against them. `parse`
 * hands each BEGIN/END block to GLib on its own and keeps the blocks that become certificates.
 * `trusted_host` verifies a certificate against each root in turn, with an identity built from the
 * URI. `trusted_by_system` asks the default TLS database whether it accepts every root.
 */
#include "framework/backend/gtk/tls_trust.hpp"

namespace tarvo::framework::gtk {

namespace {

constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view END = "-----END CERTIFICATE-----";

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

std::optional<ExtraRoots> ExtraRoots::parse(std::string_view pem) {
    ExtraRoots roots;
    // GLib reads only the first certificate of a PEM text, so each block is
    // handed over on its own.
    for (std::size_t at = pem.find(BEGIN); at != std::string_view::npos; at = pem.find(BEGIN, at)) {
        // A BEGIN with no END after it ends the scan, and the blocks already read are kept.
        const auto end = pem.find(END, at);
        if (end == std::string_view::npos) break;
        // The block runs from the BEGIN marker through the end of the END marker.
        const auto block = pem.substr(at, end + END.size() - at);
        GError* raw_error = nullptr;
        auto cert = GObjectRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(
            block.data(), static_cast<gssize>(block.size()), &raw_error));
        // A block GLib refuses is skipped; its error is only freed.
        GErrorPtr error(raw_error);
        if (cert) roots.roots_.push_back(std::move(cert));
        // The next search starts after this END, so a BEGIN inside a block that failed is not read
        // twice.
        at = end + END.size();
    }
    if (roots.roots_.empty()) return std::nullopt;
    return roots;
}

std::optional<std::string> ExtraRoots::trusted_host(const char* uri,
                                                    GTlsCertificate* certificate) const {
    if (!uri || !certificate) return std::nullopt;
    std::unique_ptr<GUri, UriDeleter> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    // A URI that does not parse or has no host is refused before any verification.
    if (!parsed || !g_uri_get_host(parsed.get())) return std::nullopt;
    const std::string host = g_uri_get_host(parsed.get());
    // The identity makes the check name the host, so a certificate the roots
    // issued for another name is refused here as it would be anywhere else.
    auto identity =
        GObjectRef<GSocketConnectable>::adopt(g_network_address_parse_uri(uri, 443, nullptr));
    if (!identity) return std::nullopt;
    for (const auto& root : roots_) {
        // Zero means no certificate flags were raised against this root, so the first root that
        // verifies decides.
        if (g_tls_certificate_verify(certificate, identity.get(), root.get()) == 0) return host;
    }
    return std::nullopt;
}

bool ExtraRoots::trusted_by_system() const {
    auto system = GObjectRef<GTlsDatabase>::adopt(
        g_tls_backend_get_default_database(g_tls_backend_get_default()));
    // Without a default database, the roots count as untrusted.
    if (!system) return false;
    for (const auto& root : roots_) {
        GError* raw_error = nullptr;
        const auto flags = g_tls_database_verify_chain(
            system.get(), root.get(), G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr, nullptr,
            G_TLS_DATABASE_VERIFY_NONE, nullptr, &raw_error);
        GErrorPtr error(raw_error);
        // Any error or flag for any root makes the whole set untrusted.
        if (error || flags != 0) return false;
    }
    return true;
}

}  // namespace tarvo::framework::gtk
