// Extra trusted roots for test and demo builds: a page whose certificate
// failed the system's checks still loads when it chains to one of these.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend/gtk/gobject_ref.hpp"

namespace tarvo::framework::gtk {

class ExtraRoots {
  public:
    // Every certificate of a PEM text; nullopt when it holds none.
    static std::optional<ExtraRoots> parse(std::string_view pem);

    // The host to allow `certificate` for: the host of `uri`, when the
    // certificate chains to one of the roots, is valid now and names that
    // host. Nothing otherwise.
    std::optional<std::string> trusted_host(const char* uri, GTlsCertificate* certificate) const;

    // Whether the system's own trust store already trusts every root, so
    // that no certificate they issued fails the system's checks. Reads the
    // store, which takes a while the first time.
    bool trusted_by_system() const;

    std::size_t size() const { return roots_.size(); }

  private:
    std::vector<GObjectRef<GTlsCertificate>> roots_;
};

}  // namespace tarvo::framework::gtk
