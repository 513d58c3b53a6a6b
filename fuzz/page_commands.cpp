// Page commands as the running program carries them out: the real core
// plugins and the updater plugin on the headless backend, each call through
// the real gate from the granted page of window "main". The input is up to
// eight calls, one a line:
//
//     plugin|command {"json": "arguments"}
//
// A line that does not start with a granted command picks one by its first
// byte. A text argument "@N" stands for what the N-th call of the input
// answered (its "rid" when it answered an object with one), so one input can
// make a menu and then fill it. Every call must be answered; the page's
// window is made afresh after each input.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tests/support/test_app.hpp"
#include "framework/app/app_core.hpp"
#include "framework/ipc/dispatch.hpp"
#include "framework/plugins/default_builder.hpp"
#include "framework/updater/updater_plugin.hpp"

using namespace tarvo::framework;
using nlohmann::json;

namespace {

constexpr const char* PAGE = "tarvo://localhost/index.html";

struct Answer {
    bool given = false;
    bool ok = false;
    json value;
};

struct Program {
    tarvo::test_support::TestApp app;
    std::shared_ptr<AppCore> core;
    std::vector<std::string> commands;  // every granted command, and the channel fetch
    std::string key;

    Program() {
        auto context = tarvo::test_support::minimal_context();
        context.catalogue = build_permission_catalogue();
        context.permissions = build_permission_table();
        // A second window keeps the program running when the page closes its own.
        WindowDeclaration keeper = context.windows.front();
        keeper.label = "keeper";
        context.windows.push_back(keeper);
        auto builder = default_app_builder();
        builder.add_plugin(updater_plugin());
        app.start(std::move(builder), std::move(context));
        core = app.app().core();
        app.backend->drain();
        // The invoke key, as the page has it: from the bridge script the window was given.
        const auto window = app.backend->window("main");
        if (!window) std::abort();
        for (const auto& script : window->run.start_scripts) {
            const auto at = script.find("var key = \"");
            if (at == std::string::npos) continue;
            const auto start = at + 11;
            key = script.substr(start, script.find('"', start) - start);
        }
        if (key.empty()) std::abort();
        for (const auto& [key, grants] : core->context.permissions.allowed)
            commands.push_back(key.substr(7));
        commands.emplace_back(CHANNEL_FETCH_COMMAND.substr(7));
    }

    // The answer, which some commands give later from a worker thread; none
    // when it does not come within ten seconds.
    Answer call(const std::string& command, const json& args) {
        const std::string body =
            json{{"key", key}, {"cmd", "plugin:" + command}, {"args", args}}.dump(
                -1, ' ', false, json::error_handler_t::replace);
        auto answered = std::make_shared<std::promise<Answer>>();
        // A responder delivers once at most.
        auto responder = std::make_shared<Responder>(
            [answered](bool ok, const json& value) { answered->set_value({true, ok, value}); });
        auto answer = answered->get_future();
        core->post(
            [this, body, responder] { core->on_page_message("main", PAGE, body, responder); });
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
        app.backend->drain();
        return answer.get();
    }

    // The page goes away with all it held; its window comes back if it closed it.
    void reset() {
        std::promise<void> done;
        core->post([&] {
            core->page_gone("main");
            done.set_value();
        });
        done.get_future().wait();
        if (!core->has_window("main")) {
            if (!open_web_window(app.app(), "main", WindowUrl::local("index.html"), "Tarvo", false,
                                 true))
                std::abort();
        }
        app.backend->drain();
    }
};

// Replaces "@N" texts by earlier answers.
void fill_in(json& value, const std::vector<json>& earlier) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() == 2 && text[0] == '@' && text[1] >= '1' && text[1] <= '9') {
            const std::size_t n = text[1] - '1';
            if (n < earlier.size()) value = earlier[n];
        }
    } else if (value.is_structured()) {
        for (auto& item : value) fill_in(item, earlier);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: the program keeps running until the process ends.
    static Program& program = *new Program;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<json> earlier;
    for (int calls = 0; calls < 8 && !input.empty(); ++calls) {
        const auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (line.empty()) continue;

        std::string command;
        if (const auto space = line.find(' '); space != std::string_view::npos) {
            for (const auto& c : program.commands)
                if (line.substr(0, space) == c) command = c;
            if (!command.empty()) line.remove_prefix(space + 1);
        }
        if (command.empty()) {
            command =
                program.commands[static_cast<unsigned char>(line[0]) % program.commands.size()];
            line.remove_prefix(1);
        }
        json args = json::parse(line, nullptr, false);
        if (args.is_discarded()) args = std::string(line);
        fill_in(args, earlier);

        const auto answer = program.call(command, args);
        if (!answer.given) __builtin_trap();  // a call left without an answer
        if (std::getenv("TARVO_FUZZ_SHOW"))
            std::fprintf(stderr, "%s -> %s %s\n", command.c_str(), answer.ok ? "ok" : "error",
                         answer.value.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        earlier.push_back(answer.value.is_object() && answer.value.contains("rid")
                              ? answer.value["rid"]
                              : answer.value);
    }
    program.reset();
    return 0;
}
