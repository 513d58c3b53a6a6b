// gen_permissions CATALOGUE_DIR GRANTS_FILE OUTPUT_CPP
// Reads the permission catalogue and the grant selection, resolves the grants
// and writes both as C++ constants. Anything that does not resolve fails the
// build here, so the program never carries an unresolved grant.
#include <fstream>
#include <iostream>
#include <sstream>

#include "catalogue_files.hpp"
#include "emit_data.hpp"
#include "grant_selection.hpp"

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvo::gen_permissions;
    if (argc != 4) {
        std::cerr << "usage: gen_permissions CATALOGUE_DIR GRANTS_FILE OUTPUT_CPP\n";
        return 2;
    }
    auto catalogue = load_catalogue(argv[1]);
    if (!catalogue) {
        std::cerr << "gen_permissions: " << catalogue.error() << "\n";
        return 1;
    }
    const auto grants_text = read_file(argv[2]);
    if (!grants_text) {
        std::cerr << "gen_permissions: " << argv[2] << ": cannot be read\n";
        return 1;
    }
    auto table = resolve_grants(*catalogue, *grants_text);
    if (!table) {
        std::cerr << "gen_permissions: " << argv[2] << ": " << table.error() << "\n";
        return 1;
    }
    auto code = emit_permission_data(*catalogue, *table);
    if (!code) {
        std::cerr << "gen_permissions: " << code.error() << "\n";
        return 1;
    }
    // Leave an unchanged file alone so its dependants are not rebuilt.
    if (read_file(argv[3]) == *code) return 0;
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << *code;
    if (!out.flush()) {
        std::cerr << "gen_permissions: " << argv[3] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
