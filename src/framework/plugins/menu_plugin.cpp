// Menus that pages build from entries held by number, shown as a window's
// menu bar or popped up. The plugin keeps the entries; the window system is
// given a fresh tree of them whenever a shown menu changes.
#include <algorithm>
#include <cctype>
#include <functional>

#include "framework/plugins/args.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace tarvo::framework {

namespace {

constexpr std::string_view KIND_NAMES[] = {"menu", "submenu", "item", "check", "separator", "icon", "predefined"};

std::string_view kind_name(MenuNode::Kind kind) { return KIND_NAMES[static_cast<int>(kind)]; }

// "a check", "an item".
std::string with_article(std::string_view kind) {
    return (std::string_view("aeiou").find(kind.front()) != std::string_view::npos ? "an " : "a ") + std::string(kind);
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string mac_only(std::string_view command, std::string_view meaning) {
    return std::string(command) + " has a meaning only on macOS (" + std::string(meaning) +
           "); this program runs on Linux, where it does nothing";
}

bool holds_text(MenuNode::Kind kind) { return kind != MenuNode::Kind::Menu && kind != MenuNode::Kind::Separator; }
bool holds_entries(MenuNode::Kind kind) { return kind == MenuNode::Kind::Menu || kind == MenuNode::Kind::Submenu; }

// Whether `node` is `target` or holds it somewhere below.
bool reaches(const MenuNode& node, const MenuNode* target) {
    if (&node == target) return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const auto& child) { return reaches(*child, target); });
}

const MenuNode* find_id(const MenuNode& node, const std::string& id) {
    for (const auto& child : node.children) {
        if (child->id == id) return child.get();
        if (auto* below = find_id(*child, id)) return below;
    }
    return nullptr;
}

MenuTree render(const MenuNode& menu) {
    MenuTree out;
    for (const auto& node : menu.children) {
        MenuEntry entry;
        entry.uid = node->uid;
        entry.text = node->text;
        entry.enabled = node->enabled;
        entry.checked = node->checked;
        entry.accelerator = node->accelerator;
        entry.icon = node->icon;
        entry.action = node->action;
        switch (node->kind) {
            case MenuNode::Kind::Submenu:
            case MenuNode::Kind::Menu: entry.kind = MenuEntry::Kind::Submenu; break;
            case MenuNode::Kind::Check: entry.kind = MenuEntry::Kind::Check; break;
            case MenuNode::Kind::Separator: entry.kind = MenuEntry::Kind::Separator; break;
            case MenuNode::Kind::Icon: entry.kind = MenuEntry::Kind::Icon; break;
            case MenuNode::Kind::Predefined: entry.kind = MenuEntry::Kind::Predefined; break;
            case MenuNode::Kind::Item: entry.kind = MenuEntry::Kind::Item; break;
        }
        if (holds_entries(node->kind)) entry.children = render(*node);
        out.push_back(std::move(entry));
    }
    return out;
}

std::string default_text(std::string_view action) {
    static const std::pair<std::string_view, std::string_view> TEXTS[] = {
        {"undo", "_Undo"},         {"redo", "_Redo"},         {"cut", "Cu_t"},           {"copy", "_Copy"},
        {"paste", "_Paste"},       {"selectAll", "Select _All"}, {"minimize", "Mi_nimize"}, {"maximize", "Ma_ximize"},
        {"closeWindow", "_Close Window"}, {"quit", "_Quit"}};
    for (const auto& [a, t] : TEXTS)
        if (a == action) return std::string(t);
    return std::string(action);
}

std::optional<Accelerator> default_accelerator(std::string_view action) {
    auto ctrl = [](std::string key, bool shift = false) { return Accelerator{true, shift, false, false, std::move(key)}; };
    if (action == "undo") return ctrl("Z");
    if (action == "redo") return ctrl("Z", true);
    if (action == "cut") return ctrl("X");
    if (action == "copy") return ctrl("C");
    if (action == "paste") return ctrl("V");
    if (action == "selectAll") return ctrl("A");
    if (action == "closeWindow") return ctrl("W");
    if (action == "quit") return ctrl("Q");
    return std::nullopt;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    static const std::string_view NAMED[] = {"Enter", "Space", "Tab",  "Escape", "Backspace", "Delete",
                                             "Insert", "Home", "End",  "PageUp", "PageDown",  "Up",
                                             "Down",  "Left",  "Right", "Plus"};
    Accelerator accel;
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const auto plus = text.find('+', at);
        parts.emplace_back(text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    const std::string key = parts.back();
    parts.pop_back();
    for (const auto& part : parts) {
        const auto mod = lower(part);
        bool* flag = mod == "ctrl" || mod == "control" ? &accel.ctrl
                     : mod == "shift"                  ? &accel.shift
                     : mod == "alt"                    ? &accel.alt
                     : mod == "super"                  ? &accel.super
                                                       : nullptr;
        if (!flag) return std::unexpected("unknown modifier `" + part + "` (Ctrl, Shift, Alt or Super)");
        if (*flag) return std::unexpected("the modifier `" + part + "` is given twice");
        *flag = true;
    }
    if (key.size() == 1 && std::isprint(static_cast<unsigned char>(key[0])) && key[0] != ' ') {
        accel.key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
        return accel;
    }
    if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f') &&
        std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const int n = std::stoi(key.substr(1));
        if (n >= 1 && n <= 24) {
            accel.key = "F" + std::to_string(n);
            return accel;
        }
    }
    for (auto name : NAMED) {
        if (lower(key) == lower(std::string(name))) {
            accel.key = std::string(name);
            return accel;
        }
    }
    return std::unexpected("unknown key `" + key + "` (a character, F1 to F24, or a key name such as Enter or Up)");
}

void MenuPlugin::on_page_gone(const std::string& label) {
    std::lock_guard lock(mutex_);
    // A menu bar stays on its window, but the page that could change it is gone.
    shown_.erase(label);
    std::erase_if(nodes_, [](const auto& entry) { return entry.second.expired(); });
}

void MenuPlugin::activated(std::uint64_t uid, bool checked) {
    std::shared_ptr<MenuNode> node;
    {
        std::lock_guard lock(mutex_);
        if (auto it = nodes_.find(uid); it != nodes_.end()) node = it->second.lock();
    }
    const auto app = this->app();
    if (!node || !app) return;
    if (node->kind == MenuNode::Kind::Check) node->checked = checked;
    if (node->channel) {
        nlohmann::json value{{"id", node->id}};
        if (node->kind == MenuNode::Kind::Check) value["checked"] = checked;
        app->send_to_channel(node->window, *node->channel, value);
    }
    if (node->kind == MenuNode::Kind::Predefined && node->action == "quit") app->exit(0);
}

MenuActivated MenuPlugin::activation() {
    return [self = weak_from_this()](std::uint64_t uid, bool checked) {
        if (auto plugin = self.lock()) plugin->activated(uid, checked);
    };
}

void MenuPlugin::redraw(const ApplicationHandle& app) {
    std::vector<std::pair<std::string, std::shared_ptr<MenuNode>>> shown;
    {
        std::lock_guard lock(mutex_);
        shown.assign(shown_.begin(), shown_.end());
    }
    for (const auto& [label, menu] : shown) {
        if (auto window = find_window(app, label)) (void)set_window_menu(*window, render(*menu), activation());
    }
}

bool MenuPlugin::handle_command(std::string_view command, CommandCall& call) {
    static const std::vector<std::string_view> known{
        "append",   "create_default", "get",        "insert",          "is_checked",        "is_enabled",
        "items",    "new",            "popup",      "prepend",         "remove",            "remove_at",
        "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"};
    if (std::find(known.begin(), known.end(), command) == known.end()) return false;
    if (command == "set_as_app_menu") {
        reject_call(call, mac_only(command, "the menu bar at the top of the screen; use set_as_window_menu"));
        return true;
    }
    if (command == "set_as_help_menu_for_nsapp") {
        reject_call(call, mac_only(command, "the Help menu of the application's menu bar"));
        return true;
    }
    if (command == "set_as_windows_menu_for_nsapp") {
        reject_call(call, mac_only(command, "the Window menu of the application's menu bar"));
        return true;
    }
    args::run(call, [&] {
        const args::Reader in(command, call.args);
        const auto app = this->app();
        if (!app) in.fail("the application is gone");
        auto& resources = app->resources();
        const auto& window = call.window_label;

        auto node_at = [&](std::string_view field) {
            const auto rid = in.id(field);
            auto node = resources.get<MenuNode>(window, rid);
            if (!node) in.fail("this page holds no menu or menu entry " + std::to_string(rid));
            return node;
        };
        auto describe = [&](const std::shared_ptr<MenuNode>& node) -> nlohmann::json {
            const auto rid = resources.id_of(window, node.get());
            return {{"rid", rid ? nlohmann::json(*rid) : nlohmann::json(nullptr)},
                    {"id", node->id},
                    {"kind", kind_name(node->kind)}};
        };
        auto container = [&]() {
            auto node = node_at("rid");
            if (!holds_entries(node->kind)) in.fail("`rid` must be a menu or a submenu, not " + with_article(kind_name(node->kind)));
            return node;
        };
        auto entry_list = [&](const std::shared_ptr<MenuNode>& into) {
            const auto& list = in.any("items");
            if (!list.is_array() || list.empty()) in.wrong("items", "a list of menu entry numbers");
            std::vector<std::shared_ptr<MenuNode>> out;
            for (const auto& value : list) {
                const auto rid = value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
                auto node = rid ? resources.get<MenuNode>(window, rid) : nullptr;
                if (!node) in.wrong("items", "a list of menu entry numbers this page holds");
                if (node->kind == MenuNode::Kind::Menu) in.fail("a menu cannot go inside another; make it a submenu");
                if (reaches(*node, into.get())) in.fail("an entry cannot go inside itself");
                out.push_back(std::move(node));
            }
            return out;
        };
        auto image = [&](std::string_view field) -> std::optional<Image> {
            if (!in.find(field)) return std::nullopt;
            const auto rid = in.id(field);
            auto held = resources.get<ImageResource>(window, rid);
            if (!held) in.fail("this page holds no image " + std::to_string(rid));
            return held->image;
        };
        auto accelerator = [&]() -> std::optional<Accelerator> {
            const auto text = in.optional_text("accelerator");
            if (!text) return std::nullopt;
            auto parsed = parse_accelerator(*text);
            if (!parsed) in.fail("`accelerator`: " + parsed.error());
            return *parsed;
        };
        auto keep = [&](std::shared_ptr<MenuNode> node) {
            {
                std::lock_guard lock(mutex_);
                node->uid = next_uid_++;
                if (node->id.empty()) node->id = "entry-" + std::to_string(node->uid);
                nodes_[node->uid] = node;
            }
            node->window = window;
            const auto rid = resources.add(window, node);
            return nlohmann::json{{"rid", rid}, {"id", node->id}, {"kind", kind_name(node->kind)}};
        };
        bool changed = false;

        if (command == "new") {
            auto node = std::make_shared<MenuNode>();
            const auto kind = in.text("kind");
            const auto found = std::find(std::begin(KIND_NAMES), std::end(KIND_NAMES), kind);
            if (found == std::end(KIND_NAMES))
                in.wrong("kind", "one of menu, submenu, item, check, separator, icon, predefined");
            node->kind = static_cast<MenuNode::Kind>(found - std::begin(KIND_NAMES));
            node->id = in.optional_text("id").value_or("");
            node->text = in.optional_text("text").value_or("");
            node->enabled = in.flag("enabled", true);
            node->checked = in.flag("checked", false);
            node->accelerator = accelerator();
            node->channel = in.optional_id("channel");
            if (node->kind == MenuNode::Kind::Icon) {
                node->icon = image("icon");
                if (!node->icon) in.wrong("icon", "given for an icon entry (an image number)");
            } else if (in.find("icon")) {
                in.fail("only an icon entry has an icon");
            }
            if (node->kind == MenuNode::Kind::Predefined) {
                node->action = in.text("action");
                if (std::find(std::begin(MENU_ACTIONS), std::end(MENU_ACTIONS), node->action) == std::end(MENU_ACTIONS))
                    in.wrong("action", "one of undo, redo, cut, copy, paste, selectAll, minimize, maximize, "
                                       "closeWindow, quit");
                if (node->text.empty()) node->text = default_text(node->action);
                if (!node->accelerator) node->accelerator = default_accelerator(node->action);
            }
            if (node->checked && node->kind != MenuNode::Kind::Check) in.fail("only a check entry can be checked");
            if (holds_entries(node->kind) && in.find("items")) node->children = entry_list(node);
            reply_to_call(call, keep(std::move(node)));
        } else if (command == "create_default") {
            auto entry = [&](std::string action) {
                auto node = std::make_shared<MenuNode>();
                node->kind = MenuNode::Kind::Predefined;
                node->action = action;
                node->text = default_text(action);
                node->accelerator = default_accelerator(action);
                keep(node);
                return node;
            };
            auto separator = [&] {
                auto node = std::make_shared<MenuNode>();
                node->kind = MenuNode::Kind::Separator;
                keep(node);
                return node;
            };
            auto submenu = [&](std::string text, std::vector<std::shared_ptr<MenuNode>> children) {
                auto node = std::make_shared<MenuNode>();
                node->kind = MenuNode::Kind::Submenu;
                node->text = std::move(text);
                node->children = std::move(children);
                keep(node);
                return node;
            };
            auto menu = std::make_shared<MenuNode>();
            menu->kind = MenuNode::Kind::Menu;
            menu->children = {
                submenu("_File", {entry("closeWindow"), separator(), entry("quit")}),
                submenu("_Edit", {entry("undo"), entry("redo"), separator(), entry("cut"), entry("copy"),
                                  entry("paste"), separator(), entry("selectAll")}),
                submenu("_Window", {entry("minimize"), entry("maximize")}),
            };
            reply_to_call(call, keep(std::move(menu)));
        } else if (command == "append" || command == "prepend" || command == "insert") {
            auto into = container();
            auto entries = entry_list(into);
            std::size_t position = command == "prepend" ? 0 : into->children.size();
            if (command == "insert") {
                position = in.whole("position", 0, into->children.size());
            }
            into->children.insert(into->children.begin() + static_cast<std::ptrdiff_t>(position), entries.begin(),
                                  entries.end());
            changed = true;
            reply_to_call(call, nullptr);
        } else if (command == "remove") {
            auto from = container();
            auto item = node_at("item");
            auto it = std::find(from->children.begin(), from->children.end(), item);
            if (it == from->children.end()) in.fail("`item` is not an entry of this menu");
            from->children.erase(it);
            changed = true;
            reply_to_call(call, nullptr);
        } else if (command == "remove_at") {
            auto from = container();
            if (from->children.empty()) in.fail("the menu has no entries");
            const auto position = in.whole("position", 0, from->children.size() - 1);
            auto gone = from->children[position];
            from->children.erase(from->children.begin() + static_cast<std::ptrdiff_t>(position));
            changed = true;
            reply_to_call(call, describe(gone));
        } else if (command == "items") {
            auto menu = container();
            auto out = nlohmann::json::array();
            for (const auto& child : menu->children) out.push_back(describe(child));
            reply_to_call(call, out);
        } else if (command == "get") {
            auto menu = container();
            const auto id = in.text("id");
            const auto* found = find_id(*menu, id);
            std::shared_ptr<MenuNode> hit;
            if (found) {
                std::lock_guard lock(mutex_);
                hit = nodes_[found->uid].lock();
            }
            reply_to_call(call, hit ? describe(hit) : nlohmann::json(nullptr));
        } else if (command == "popup") {
            auto menu = container();
            std::optional<PixelPosition> at;
            if (const auto* where = in.find("at")) {
                constexpr auto low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
                const auto x = where->is_object() && where->contains("x") ? args::integer_in((*where)["x"], low, high) : std::nullopt;
                const auto y = where->is_object() && where->contains("y") ? args::integer_in((*where)["y"], low, high) : std::nullopt;
                if (!x || !y) in.wrong("at", "a position {x, y} in whole pixels");
                at = PixelPosition{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)};
            }
            auto target = find_window(*app, in.optional_text("window").value_or(window));
            if (!target) in.fail("there is no such window");
            auto done = popup_window_menu(*target, render(*menu), at, activation());
            if (!done) in.fail(done.error().text());
            reply_to_call(call, nullptr);
        } else if (command == "set_as_window_menu") {
            auto menu = node_at("rid");
            if (menu->kind != MenuNode::Kind::Menu) in.fail("`rid` must be a menu");
            const auto label = in.optional_text("window").value_or(window);
            auto target = find_window(*app, label);
            if (!target) in.fail("there is no window `" + label + "`");
            {
                std::lock_guard lock(mutex_);
                shown_[label] = menu;
            }
            auto done = set_window_menu(*target, render(*menu), activation());
            if (!done) in.fail(done.error().text());
            reply_to_call(call, nullptr);
        } else {
            auto node = node_at("rid");
            const auto kind = kind_name(node->kind);
            auto need = [&](bool ok, std::string_view what) {
                if (!ok) in.fail(with_article(kind) + " has no " + std::string(what));
            };
            if (command == "text") {
                need(holds_text(node->kind), "text");
                reply_to_call(call, node->text);
            } else if (command == "set_text") {
                need(holds_text(node->kind), "text");
                node->text = in.text("text");
                changed = true;
                reply_to_call(call, nullptr);
            } else if (command == "is_enabled") {
                need(holds_text(node->kind), "enabled state");
                reply_to_call(call, node->enabled);
            } else if (command == "set_enabled") {
                need(holds_text(node->kind), "enabled state");
                const auto* value = in.find("enabled");
                if (!value || !value->is_boolean()) in.wrong("enabled", "true or false");
                node->enabled = value->get<bool>();
                changed = true;
                reply_to_call(call, nullptr);
            } else if (command == "is_checked") {
                need(node->kind == MenuNode::Kind::Check, "checked state");
                reply_to_call(call, node->checked);
            } else if (command == "set_checked") {
                need(node->kind == MenuNode::Kind::Check, "checked state");
                const auto* value = in.find("checked");
                if (!value || !value->is_boolean()) in.wrong("checked", "true or false");
                node->checked = value->get<bool>();
                changed = true;
                reply_to_call(call, nullptr);
            } else if (command == "set_accelerator") {
                need(holds_text(node->kind) && node->kind != MenuNode::Kind::Submenu, "shortcut");
                node->accelerator = accelerator();
                changed = true;
                reply_to_call(call, nullptr);
            } else {  // set_icon
                need(node->kind == MenuNode::Kind::Icon, "icon (make an icon entry)");
                auto icon = image("icon");
                if (!icon) in.wrong("icon", "an image number");
                node->icon = std::move(icon);
                changed = true;
                reply_to_call(call, nullptr);
            }
        }
        if (changed) redraw(*app);
    });
    return true;
}

}  // namespace tarvo::framework
