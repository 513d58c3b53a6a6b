// Prints the compiled-in start scripts and page API scripts as JSON, so the
// page-side test runs exactly what a web view receives.
#include <iostream>

#include "framework/ipc/dispatch.hpp"
#include "framework/ipc/page_api.hpp"

int main(int argc, char** argv) {
    using namespace tarvo::framework;
    if (argc != 4) {
        std::cerr << "usage: ipc_page_scripts_dump KEY WINDOW_LABEL WEBVIEW_LABEL\n";
        return 2;
    }
    nlohmann::json out{{"start", framework_start_scripts(argv[1], argv[2], argv[3])},
                       {"api", nlohmann::json::array()}};
    for (auto script : page_api_scripts()) out["api"].push_back(std::string(script));
    std::cout << out.dump() << "\n";
    return 0;
}
