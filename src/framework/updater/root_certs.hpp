// The root certificates the updater trusts: a copy of the public roots made
// when the program was built (and, in test builds, extra roots), never the
// system's trust settings at run time.
#pragma once

#include <string_view>

namespace tarvo::framework {

// PEM text of every trusted root certificate.
std::string_view compiled_root_certificates();

}  // namespace tarvo::framework
