// The Info.plist of a downloaded bundle (XML or binary), read and checked
// against what the manifest offered, in a bundle whose Contents/MacOS holds
// an executable "tarvo", a plain file "data", a link "link" to the executable
// and a folder "dir". An accepted bundle must declare exactly the expected
// identifier and release and name an executable regular file there.
#include "framework/updater/bundle_info.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tarvo::framework;
namespace fs = std::filesystem;

namespace {

// A bundle of this process, made once; run.sh points the temporary folder
// into the run's own folder.
const fs::path& bundle() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tarvo-fuzz-bundle-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        const fs::path app = fs::path(pattern) / "Tarvo.app";
        const fs::path macos = app / "Contents" / "MacOS";
        fs::create_directories(macos / "dir");
        std::ofstream(macos / "tarvo") << "#!/bin/sh\n";
        fs::permissions(macos / "tarvo", fs::perms::owner_all);
        std::ofstream(macos / "data") << "data";
        fs::create_symlink("tarvo", macos / "link");
        return app;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path plist = bundle() / "Contents" / "Info.plist";
    std::ofstream(plist, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    static const BundleExpectation expected{"com.tarvo.fuzz", *SemVer::parse("1.2.3-beta.2")};
    if (!check_new_bundle(bundle(), expected)) return 0;

    const auto info = read_bundle_info(bundle());
    if (!info || info->identifier != expected.identifier || !info->short_version ||
        !info->executable)
        __builtin_trap();
    const auto version = SemVer::parse(*info->short_version);
    if (!version || version->precedence(expected.version) != 0) __builtin_trap();
    if (*info->executable != "tarvo") __builtin_trap();  // the only executable regular file there
    return 0;
}
