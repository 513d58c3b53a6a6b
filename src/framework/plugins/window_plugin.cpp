/*
 * Serves window and web view commands by name. A static table maps each window command to a
 * handler that runs a platform query on the calling window and turns the result into JSON. answer
 * and answer_done send back every platform result: a value becomes the reply, and a PlatformError
 * becomes a rejection carrying its text. Handlers built with fact read one WindowFacts snapshot
 * and pick a field from it. Both handle_command methods find the window by the call's label first
 * and reject when it is missing; WebviewPlugin treats each web view as sharing its window's label.
 */
#include <functional>
#include <unordered_map>

#include "framework/plugins/core_plugins.hpp"

namespace tarvo::framework {

namespace {

nlohmann::json position_json(const PixelPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json size_json(const PixelSize& s) { return {{"width", s.width}, {"height", s.height}}; }

// An unknown name becomes JSON null, and the work area is nested as its own position and size.
nlohmann::json monitor_json(const MonitorInfo& m) {
    return {
        {"name", m.name ? nlohmann::json(*m.name) : nlohmann::json(nullptr)},
        {"size", size_json(m.size)},
        {"position", position_json(m.position)},
        {"workArea",
         {{"position", position_json(m.work_area.position)},
          {"size", size_json(m.work_area.size)}}},
        {"scaleFactor", m.scale_factor},
    };
}

nlohmann::json optional_monitor_json(const std::optional<MonitorInfo>& m) {
    return m ? monitor_json(*m) : nlohmann::json(nullptr);
}

// Half-open bounds: left and top edges are inside, right and bottom edges are not. The sums are
// taken in double. With one monitor at x 0 (width 1920) and another at x 1920, the point (1920,
// 10) is in the second.
bool contains(const MonitorInfo& m, double x, double y) {
    return x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
           y < double(m.position.y) + m.size.height;
}

// Answers with the operation's value, or fails the call with its error.
template <class T, class ToJson>
void answer(const CommandCall& call, const std::expected<T, PlatformError>& result,
            ToJson to_json) {
    if (result) {
        reply_to_call(call, to_json(*result));
    } else {
        reject_call(call, result.error().text());
    }
}

// Success replies with JSON null, since the operation has no value.
void answer_done(const CommandCall& call, const std::expected<void, PlatformError>& result) {
    if (result) {
        reply_to_call(call, nullptr);
    } else {
        reject_call(call, result.error().text());
    }
}

using WindowCommand = std::function<void(const WebWindow&, CommandCall&)>;

// A query answered from the window's facts, read in one main-thread turn.
WindowCommand fact(std::function<nlohmann::json(const WindowFacts&)> pick) {
    return [pick = std::move(pick)](const WebWindow& w, CommandCall& call) {
        answer(call, window_facts(w), pick);
    };
}

const std::unordered_map<std::string_view, WindowCommand>& window_commands() {
    // Built once on first call and kept for the program's life. The keys view string literals, so
    // they never dangle.
    static const std::unordered_map<std::string_view, WindowCommand> commands{
        {"available_monitors",
         [](const WebWindow& w, CommandCall& call) {
             answer(call, list_monitors(w), [](const std::vector<MonitorInfo>& all) {
                 auto out = nlohmann::json::array();
                 for (const auto& m : all) out.push_back(monitor_json(m));
                 return out;
             });
         }},
        {"close",
         [](const WebWindow& w, CommandCall& call) { answer_done(call, request_window_close(w)); }},
        {"current_monitor",
         [](const WebWindow& w, CommandCall& call) {
             answer(call, window_monitor(w), optional_monitor_json);
         }},
        {"get_all_windows",
         [](const WebWindow& w, CommandCall& call) {
             reply_to_call(call, w.app().window_labels());
         }},
        {"maximize",
         [](const WebWindow& w, CommandCall& call) { answer_done(call, maximize_window(w)); }},
        {"monitor_from_point",
         [](const WebWindow& w, CommandCall& call) {
             const auto& a = call.args;
             // The check comes before get<double>, so missing or non-numeric x and y bring a
             // rejection with this text.
             if (!a.is_object() || !a.contains("x") || !a.contains("y") || !a["x"].is_number() ||
                 !a["y"].is_number()) {
                 reject_call(call, "monitor_from_point needs the numbers x and y");
                 return;
             }
             const double x = a["x"].get<double>(), y = a["y"].get<double>();
             // The first monitor in list order that holds the point wins; none gives a null reply.
             // x and y are captured by reference, and answer calls the lambda before returning.
             answer(call, list_monitors(w), [&](const std::vector<MonitorInfo>& all) {
                 for (const auto& m : all) {
                     if (contains(m, x, y)) return monitor_json(m);
                 }
                 return nlohmann::json(nullptr);
             });
         }},
        {"outer_position",
         [](const WebWindow& w, CommandCall& call) {
             answer(call, window_outer_position(w), position_json);
         }},
        {"cursor_position",
         [](const WebWindow& w, CommandCall& call) {
             // Read from the application, not the window; the window only leads to the app.
             answer(call, w.app().cursor_position(), position_json);
         }},
        {"inner_position",
         fact([](const WindowFacts& f) { return position_json(f.inner_position); })},
        {"inner_size", fact([](const WindowFacts& f) { return size_json(f.inner_size); })},
        {"outer_size", fact([](const WindowFacts& f) { return size_json(f.outer_size); })},
        {"internal_toggle_maximize",
         [](const WebWindow& w, CommandCall& call) {
             answer_done(call, toggle_maximize_window(w));
         }},
        {"is_always_on_top", fact([](const WindowFacts& f) { return f.always_on_top; })},
        {"is_closable", fact([](const WindowFacts& f) { return f.closable; })},
        {"is_decorated", fact([](const WindowFacts& f) { return f.decorated; })},
        {"is_enabled", fact([](const WindowFacts& f) { return f.enabled; })},
        {"is_focused", fact([](const WindowFacts& f) { return f.focused; })},
        {"is_fullscreen", fact([](const WindowFacts& f) { return f.fullscreen; })},
        {"is_maximizable", fact([](const WindowFacts& f) { return f.maximizable; })},
        {"is_maximized", fact([](const WindowFacts& f) { return f.maximized; })},
        {"is_minimizable", fact([](const WindowFacts& f) { return f.minimizable; })},
        {"is_minimized", fact([](const WindowFacts& f) { return f.minimized; })},
        {"is_resizable", fact([](const WindowFacts& f) { return f.resizable; })},
        {"is_visible", fact([](const WindowFacts& f) { return f.visible; })},
        {"primary_monitor",
         [](const WebWindow& w, CommandCall& call) {
             answer(call, w.app().primary_monitor(), optional_monitor_json);
         }},
        {"theme", fact([](const WindowFacts& f) { return f.dark ? "dark" : "light"; })},
        {"title", fact([](const WindowFacts& f) { return f.title; })},
        {"scale_factor",
         [](const WebWindow& w, CommandCall& call) {
             // A failed query goes through answer as an error. A successful query with no monitor
             // is rejected here, so the lambda below only ever sees a present monitor.
             const auto monitor = window_monitor(w);
             if (monitor && !*monitor) {
                 reject_call(call, "the window is on no display");
                 return;
             }
             answer(call, monitor,
                    [](const std::optional<MonitorInfo>& m) { return m->scale_factor; });
         }},
    };
    return commands;
}

}  // namespace

// An unknown command returns false before any window lookup. A known one always returns true, even
// when it is rejected.
bool WindowPlugin::handle_command(std::string_view command, CommandCall& call) {
    const auto& commands = window_commands();
    const auto found = commands.find(command);
    if (found == commands.end()) return false;
    const auto app = this->app();
    // A missing application and an unknown label both give the same window_not_found rejection.
    auto window = app ? find_window(*app, call.window_label) : std::nullopt;
    if (!window) {
        reject_call(call, PlatformError::window_not_found().text());
        return true;
    }
    found->second(*window, call);
    return true;
}

bool WebviewPlugin::handle_command(std::string_view command, CommandCall& call) {
    const auto app = this->app();
    // Answers even without an application, with an empty list.
    if (command == "get_all_webviews") {
        auto out = nlohmann::json::array();
        // Every window carries one web view under its own label.
        if (app) {
            for (const auto& label : app->window_labels())
                out.push_back({{"label", label}, {"windowLabel", label}});
        }
        reply_to_call(call, out);
        return true;
    }
    // Any other command name returns false, leaving the call untouched.
    if (command != "webview_position" && command != "webview_size" &&
        command != "internal_toggle_devtools")
        return false;
    // The calling page's own web view, which shares its window's label.
    auto window = app ? find_window(*app, call.webview_label) : std::nullopt;
    if (!window) {
        reject_call(call, PlatformError::window_not_found().text());
    } else if (command == "internal_toggle_devtools") {
        answer_done(call, toggle_devtools(*window));
    } else if (command == "webview_position") {
        // Position and size come from the same webview_bounds query, each picking one half of the
        // rectangle.
        answer(call, webview_bounds(*window),
               [](const PixelRect& r) { return position_json(r.position); });
    } else {
        answer(call, webview_bounds(*window), [](const PixelRect& r) { return size_json(r.size); });
    }
    return true;
}

}  // namespace tarvo::framework
