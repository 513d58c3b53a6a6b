// Menus that pages build from entries held by number, shown as a window's
// menu bar or popped up. The plugin keeps the entries; the window system is
// given a fresh tree of them whenever a shown menu changes.
#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_map>

#include "framework/plugins/args.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace tarvo::framework {

namespace {

// The names are in the order of MenuNode::Kind's values. kind_name indexes this array by a kind's
// value, and new_entry turns a found index back into a kind, so a new kind needs its name at the
// same position.
constexpr std::string_view KIND_NAMES[] = {"menu",      "submenu", "item",      "check",
                                           "separator", "icon",    "predefined"};

std::string_view kind_name(MenuNode::Kind kind) { return KIND_NAMES[static_cast<int>(kind)]; }

// "a check", "an item".
std::string with_article(std::string_view kind) {
    // Only kind names are passed in, and none is empty, so front() always has a letter to test.
    return (std::string_view("aeiou").find(kind.front()) != std::string_view::npos ? "an " : "a ") +
           std::string(kind);
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds the refusal for menu-bar commands that only mean something on macOS, naming the command
// and what it would do there.
std::string mac_only(std::string_view command, std::string_view meaning) {
    return std::string(command) + " has a meaning only on macOS (" + std::string(meaning) +
           "); this program runs on Linux, where it does nothing";
}

// Text and the enabled state belong to every kind except the top-level menu and the separator.
bool holds_text(MenuNode::Kind kind) {
    return kind != MenuNode::Kind::Menu && kind != MenuNode::Kind::Separator;
}
// Only these kinds have children, which render and entry_list walk.
bool holds_entries(MenuNode::Kind kind) {
    return kind == MenuNode::Kind::Menu || kind == MenuNode::Kind::Submenu;
}

// Whether `node` is `target` or holds it somewhere below.
bool reaches(const MenuNode& node, const MenuNode* target) {
    // Used to refuse putting a node into itself or below itself. For example, adding submenu A
    // into its own child B finds reaches(A, B) true, because that would make the tree loop.
    if (&node == target) return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const auto& child) { return reaches(*child, target); });
}

// Searches below node but not node itself, depth-first in child order, so with a repeated id the
// first one met wins. Returns nullptr when there is no match.
const MenuNode* find_id(const MenuNode& node, const std::string& id) {
    for (const auto& child : node.children) {
        if (child->id == id) return child.get();
        if (auto* below = find_id(*child, id)) return below;
    }
    return nullptr;
}

// Copies one level of the tree and recurses into menus and submenus. Both of those become Submenu
// entries. Each entry keeps its node's uid so that an activation can find the node again through
// nodes_.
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
            case MenuNode::Kind::Menu:
                entry.kind = MenuEntry::Kind::Submenu;
                break;
            case MenuNode::Kind::Check:
                entry.kind = MenuEntry::Kind::Check;
                break;
            case MenuNode::Kind::Separator:
                entry.kind = MenuEntry::Kind::Separator;
                break;
            case MenuNode::Kind::Icon:
                entry.kind = MenuEntry::Kind::Icon;
                break;
            case MenuNode::Kind::Predefined:
                entry.kind = MenuEntry::Kind::Predefined;
                break;
            case MenuNode::Kind::Item:
                entry.kind = MenuEntry::Kind::Item;
                break;
        }
        if (holds_entries(node->kind)) entry.children = render(*node);
        out.push_back(std::move(entry));
    }
    return out;
}

// Labels for the predefined actions. An action missing from this table keeps its own name as its
// text.
std::string default_text(std::string_view action) {
    static const std::pair<std::string_view, std::string_view> TEXTS[] = {
        {"undo", "_Undo"},         {"redo", "_Redo"},         {"cut", "Cu_t"},
        {"copy", "_Copy"},         {"paste", "_Paste"},       {"selectAll", "Select _All"},
        {"minimize", "Mi_nimize"}, {"maximize", "Ma_ximize"}, {"closeWindow", "_Close Window"},
        {"quit", "_Quit"}};
    for (const auto& [a, t] : TEXTS)
        if (a == action) return std::string(t);
    return std::string(action);
}

// Only these eight actions get a shortcut. minimize, maximize and any other action get none, and
// redo is the only one with Shift.
std::optional<Accelerator> default_accelerator(std::string_view action) {
    auto ctrl = [](std::string key, bool shift = false) {
        return Accelerator{true, shift, false, false, std::move(key)};
    };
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

// Splits the text at each '+'. The last part is the key and the rest are modifiers, matched in any
// case: "ctrl+Shift+s" gives Ctrl, Shift and key "S". The plus key must be written Plus, because
// "Ctrl++" splits into an empty modifier and is refused.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    static const std::string_view NAMED[] = {
        "Enter", "Space",  "Tab",      "Escape", "Backspace", "Delete", "Insert", "Home",
        "End",   "PageUp", "PageDown", "Up",     "Down",      "Left",   "Right",  "Plus"};
    Accelerator accel;
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const auto plus = text.find('+', at);
        parts.emplace_back(
            text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    // Text without a '+' is all key. Empty text leaves one empty part, which matches no key below
    // and ends as unknown.
    const std::string key = parts.back();
    parts.pop_back();
    for (const auto& part : parts) {
        const auto mod = lower(part);
        bool* flag = mod == "ctrl" || mod == "control" ? &accel.ctrl
                     : mod == "shift"                  ? &accel.shift
                     : mod == "alt"                    ? &accel.alt
                     : mod == "super"                  ? &accel.super
                                                       : nullptr;
        if (!flag)
            return std::unexpected("unknown modifier `" + part + "` (Ctrl, Shift, Alt or Super)");
        // A repeat such as "Ctrl+Control+A" is refused, since both names set the same flag.
        if (*flag) return std::unexpected("the modifier `" + part + "` is given twice");
        *flag = true;
    }
    // Any single visible character is a key and is stored in upper case; for example "a" becomes
    // "A".
    if (key.size() == 1 && std::isprint(static_cast<unsigned char>(key[0])) && key[0] != ' ') {
        accel.key =
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
        return accel;
    }
    // F followed by one or two digits; "f05" becomes "F5". "F0" and "F25" are out of range, fall
    // through to the named keys and end as unknown.
    if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f') &&
        std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const int n = std::stoi(key.substr(1));
        if (n >= 1 && n <= 24) {
            accel.key = "F" + std::to_string(n);
            return accel;
        }
    }
    // Named keys match in any case and keep the table's spelling; for example "pageup" becomes
    // "PageUp".
    for (auto name : NAMED) {
        if (lower(key) == lower(std::string(name))) {
            accel.key = std::string(name);
            return accel;
        }
    }
    return std::unexpected("unknown key `" + key +
                           "` (a character, F1 to F24, or a key name such as Enter or Up)");
}

void MenuPlugin::on_page_gone(const std::string& label) {
    std::lock_guard lock(mutex_);
    // A menu bar stays on its window, but the page that could change it is gone.
    shown_.erase(label);
    // nodes_ holds only weak references, for activation lookups. Here every entry whose node
    // nobody holds any more is pruned, from any page, not only the one that went.
    std::erase_if(nodes_, [](const auto& entry) { return entry.second.expired(); });
}

// Called by the window system with the activated node's uid. The node is found under the lock and
// handled after the lock is released. A check records the reported state, so later is_checked
// calls return it. If a channel was given, the node's window gets {id, checked for checks}. A
// predefined quit then exits with status 0.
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
    // Holds the plugin weakly, so a callback kept by a window does not keep the plugin alive, and
    // it does nothing once the plugin is gone.
    return [self = weak_from_this()](std::uint64_t uid, bool checked) {
        if (auto plugin = self.lock()) plugin->activated(uid, checked);
    };
}

// Redraws every shown menu, not only the one that changed. The label and menu pairs are copied
// under the lock, then rendered and set outside it. A label whose window no longer exists is
// skipped, and a failed set is ignored.
void MenuPlugin::redraw(const ApplicationHandle& app) {
    std::vector<std::pair<std::string, std::shared_ptr<MenuNode>>> shown;
    {
        std::lock_guard lock(mutex_);
        shown.assign(shown_.begin(), shown_.end());
    }
    for (const auto& [label, menu] : shown) {
        if (auto window = find_window(app, label))
            (void)set_window_menu(*window, render(*menu), activation());
    }
}

// One menu command in progress: its arguments, the page's held objects and
// the plugin's books, with the readers the commands share.
struct MenuCommandCall {
    MenuPlugin& plugin;
    CommandCall& call;
    const args::Reader& in;
    ApplicationHandle app;
    bool changed = false;  // a shown menu changed: it is drawn again

    const std::string& window() const { return call.window_label; }

    // Reads an id field and looks it up among the caller's page's held menu nodes, failing the
    // call when the page holds none.
    std::shared_ptr<MenuNode> node_at(std::string_view field) const {
        const auto rid = in.id(field);
        auto node = app.resources().get<MenuNode>(window(), rid);
        if (!node) in.fail("this page holds no menu or menu entry " + std::to_string(rid));
        return node;
    }

    nlohmann::json describe(const std::shared_ptr<MenuNode>& node) const {
        // The rid is reported as null when the page holds no number for the node.
        const auto rid = app.resources().id_of(window(), node.get());
        return {{"rid", rid ? nlohmann::json(*rid) : nlohmann::json(nullptr)},
                {"id", node->id},
                {"kind", kind_name(node->kind)}};
    }

    // Reads rid and accepts only a node that can hold entries, failing with a message such as "not
    // a check".
    std::shared_ptr<MenuNode> container() const {
        auto node = node_at("rid");
        if (!holds_entries(node->kind))
            in.fail("`rid` must be a menu or a submenu, not " +
                    with_article(kind_name(node->kind)));
        return node;
    }

    std::vector<std::shared_ptr<MenuNode>> entry_list(const std::shared_ptr<MenuNode>& into) const {
        // Requires a non-empty array. Each value must name a node this page holds, must not be a
        // menu, and must not contain into. The list is only read here; callers change the tree
        // afterwards.
        const auto& list = in.any("items");
        if (!list.is_array() || list.empty()) in.wrong("items", "a list of menu entry numbers");
        std::vector<std::shared_ptr<MenuNode>> out;
        for (const auto& value : list) {
            // Zero, negative, fractional or text values become 0, which is never looked up and
            // counts as not held.
            const auto rid = value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
            auto node = rid ? app.resources().get<MenuNode>(window(), rid) : nullptr;
            if (!node) in.wrong("items", "a list of menu entry numbers this page holds");
            if (node->kind == MenuNode::Kind::Menu)
                in.fail("a menu cannot go inside another; make it a submenu");
            if (reaches(*node, into.get())) in.fail("an entry cannot go inside itself");
            out.push_back(std::move(node));
        }
        return out;
    }

    std::optional<Image> image(std::string_view field) const {
        // An absent field means no image. A present one must name a held image, and that Image is
        // copied into the result.
        if (!in.find(field)) return std::nullopt;
        const auto rid = in.id(field);
        auto held = app.resources().get<ImageResource>(window(), rid);
        if (!held) in.fail("this page holds no image " + std::to_string(rid));
        return held->image;
    }

    std::optional<Accelerator> accelerator() const {
        // An absent field means no shortcut. Present text must parse, otherwise the parser's
        // reason is passed on to the page.
        const auto text = in.optional_text("accelerator");
        if (!text) return std::nullopt;
        auto parsed = parse_accelerator(*text);
        if (!parsed) in.fail("`accelerator`: " + parsed.error());
        return *parsed;
    }

    // Gives a new node its number for the window system and the page.
    nlohmann::json keep(std::shared_ptr<MenuNode> node) const {
        {
            std::lock_guard lock(plugin.mutex_);
            // The uid comes from one counter shared by every page. A node with no id takes one
            // from it; for example, uid 7 gives "entry-7".
            node->uid = plugin.next_uid_++;
            if (node->id.empty()) node->id = "entry-" + std::to_string(node->uid);
            // nodes_ keeps this weakly, for activated and node_of. The reply's rid comes from the
            // page's own held objects.
            plugin.nodes_[node->uid] = node;
        }
        node->window = window();
        const auto rid = app.resources().add(window(), node);
        return nlohmann::json{{"rid", rid}, {"id", node->id}, {"kind", kind_name(node->kind)}};
    }

    std::shared_ptr<MenuNode> node_of(std::uint64_t uid) const {
        std::lock_guard lock(plugin.mutex_);
        // Gives null when the node is no longer held anywhere.
        return plugin.nodes_[uid].lock();
    }

    void show(const std::string& label, std::shared_ptr<MenuNode> menu) const {
        std::lock_guard lock(plugin.mutex_);
        // A later call for the same window replaces its menu. Only menus recorded here are redrawn
        // when something changes.
        plugin.shown_[label] = std::move(menu);
    }

    MenuActivated activation() const { return plugin.activation(); }

    void done() const { reply_to_call(call, nullptr); }
};

namespace {

using MenuCommand = std::function<void(MenuCommandCall&)>;

// A command on one entry, for the kinds of entry that have what it reads or
// changes.
MenuCommand on_entry(bool (*has)(MenuNode::Kind), std::string_view what,
                     std::function<void(MenuCommandCall&, MenuNode&)> body) {
    // Loads the rid node and checks its kind before running body; the refusal reads, for example,
    // "a separator has no text".
    return [has, what, body = std::move(body)](MenuCommandCall& c) {
        auto node = c.node_at("rid");
        if (!has(node->kind))
            c.in.fail(with_article(kind_name(node->kind)) + " has no " + std::string(what));
        body(c, *node);
    };
}

bool is_check(MenuNode::Kind kind) { return kind == MenuNode::Kind::Check; }
bool is_icon(MenuNode::Kind kind) { return kind == MenuNode::Kind::Icon; }
// Shortcuts go on every kind that has text except submenus.
bool takes_shortcut(MenuNode::Kind kind) {
    return holds_text(kind) && kind != MenuNode::Kind::Submenu;
}

void new_entry(MenuCommandCall& c) {
    const auto& in = c.in;
    auto node = std::make_shared<MenuNode>();
    const auto kind = in.text("kind");
    // The position of the matching name is the kind's value, as KIND_NAMES is laid out in enum
    // order.
    const auto found = std::find(std::begin(KIND_NAMES), std::end(KIND_NAMES), kind);
    if (found == std::end(KIND_NAMES))
        in.wrong("kind", "one of menu, submenu, item, check, separator, icon, predefined");
    node->kind = static_cast<MenuNode::Kind>(found - std::begin(KIND_NAMES));
    // An empty id is replaced in keep with one made from the uid.
    node->id = in.optional_text("id").value_or("");
    node->text = in.optional_text("text").value_or("");
    node->enabled = in.flag("enabled", true);
    node->checked = in.flag("checked", false);
    node->accelerator = c.accelerator();
    node->channel = in.optional_id("channel");
    // An icon entry must have an icon, and every other kind must not be given one.
    if (node->kind == MenuNode::Kind::Icon) {
        node->icon = c.image("icon");
        if (!node->icon) in.wrong("icon", "given for an icon entry (an image number)");
    } else if (in.find("icon")) {
        in.fail("only an icon entry has an icon");
    }
    // A predefined entry needs an action from MENU_ACTIONS. Text and a shortcut given by the page
    // win over the defaults; for example, "copy" with neither gets "_Copy" and Ctrl+C.
    if (node->kind == MenuNode::Kind::Predefined) {
        node->action = in.text("action");
        if (std::find(std::begin(MENU_ACTIONS), std::end(MENU_ACTIONS), node->action) ==
            std::end(MENU_ACTIONS))
            in.wrong("action",
                     "one of undo, redo, cut, copy, paste, selectAll, minimize, maximize, "
                     "closeWindow, quit");
        if (node->text.empty()) node->text = default_text(node->action);
        if (!node->accelerator) node->accelerator = default_accelerator(node->action);
    }
    if (node->checked && node->kind != MenuNode::Kind::Check)
        in.fail("only a check entry can be checked");
    // Items are read only for menus and submenus, and other kinds ignore the field. A new node is
    // not shown anywhere, so changed stays false.
    if (holds_entries(node->kind) && in.find("items")) node->children = c.entry_list(node);
    reply_to_call(c.call, c.keep(std::move(node)));
}

// Builds File, Edit and Window submenus of predefined entries and separators. Each child is kept
// before its parent, so the page holds 17 nodes: 13 entries and separators, 3 submenus and the
// menu. The reply describes only the menu; the rest are reached through items or get.
void create_default(MenuCommandCall& c) {
    auto make = [&](MenuNode::Kind kind, std::string action = {}) {
        auto node = std::make_shared<MenuNode>();
        node->kind = kind;
        if (!action.empty()) {
            node->action = action;
            node->text = default_text(action);
            node->accelerator = default_accelerator(action);
        }
        return node;
    };
    auto entry = [&](std::string action) {
        auto node = make(MenuNode::Kind::Predefined, std::move(action));
        c.keep(node);
        return node;
    };
    auto separator = [&] {
        auto node = make(MenuNode::Kind::Separator);
        c.keep(node);
        return node;
    };
    auto submenu = [&](std::string text, std::vector<std::shared_ptr<MenuNode>> children) {
        auto node = make(MenuNode::Kind::Submenu);
        node->text = std::move(text);
        node->children = std::move(children);
        c.keep(node);
        return node;
    };
    auto menu = make(MenuNode::Kind::Menu);
    menu->children = {
        submenu("_File", {entry("closeWindow"), separator(), entry("quit")}),
        submenu("_Edit", {entry("undo"), entry("redo"), separator(), entry("cut"), entry("copy"),
                          entry("paste"), separator(), entry("selectAll")}),
        submenu("_Window", {entry("minimize"), entry("maximize")}),
    };
    reply_to_call(c.call, c.keep(std::move(menu)));
}

enum class Where { Front, Back, At };

// Front puts the entries at 0, Back after the last child, and At at a page-given position from 0
// to the child count. For 3 children, inserting at 3 appends and inserting at 0 prepends. The
// entries keep their list order.
MenuCommand add_entries(Where where) {
    return [where](MenuCommandCall& c) {
        auto into = c.container();
        auto entries = c.entry_list(into);
        std::size_t position = where == Where::Front ? 0 : into->children.size();
        if (where == Where::At) position = c.in.whole("position", 0, into->children.size());
        into->children.insert(into->children.begin() + static_cast<std::ptrdiff_t>(position),
                              entries.begin(), entries.end());
        // Setting changed makes handle_command redraw every shown menu once this command returns.
        c.changed = true;
        c.done();
    };
}

// item must be a direct child, compared by node identity, and only the first occurrence is
// removed. The node stays held by the page and can be added again.
void remove_entry(MenuCommandCall& c) {
    auto from = c.container();
    auto item = c.node_at("item");
    auto it = std::find(from->children.begin(), from->children.end(), item);
    if (it == from->children.end()) c.in.fail("`item` is not an entry of this menu");
    from->children.erase(it);
    c.changed = true;
    c.done();
}

void remove_entry_at(MenuCommandCall& c) {
    auto from = c.container();
    if (from->children.empty()) c.in.fail("the menu has no entries");
    // The empty check above keeps size() - 1 from wrapping around. Valid positions run from 0 to
    // the last index.
    const auto position = c.in.whole("position", 0, from->children.size() - 1);
    auto gone = from->children[position];
    from->children.erase(from->children.begin() + static_cast<std::ptrdiff_t>(position));
    c.changed = true;
    // The reply describes the removed entry, so the page learns which one went.
    reply_to_call(c.call, c.describe(gone));
}

void list_entries(MenuCommandCall& c) {
    auto menu = c.container();
    auto out = nlohmann::json::array();
    // Lists direct children only, each with its rid, id and kind.
    for (const auto& child : menu->children) out.push_back(c.describe(child));
    reply_to_call(c.call, out);
}

void get_entry(MenuCommandCall& c) {
    auto menu = c.container();
    // The id is searched at every level below the container. node_of turns the found pointer back
    // into a shared node through its uid, and the reply is null when nothing matches.
    const auto* found = find_id(*menu, c.in.text("id"));
    auto hit = found ? c.node_of(found->uid) : nullptr;
    reply_to_call(c.call, hit ? c.describe(hit) : nlohmann::json(nullptr));
}

// at is optional and must be an object whose x and y are whole numbers within the 32-bit signed
// range, for example {"x": 10, "y": -5}. Without it, no position is passed to popup_window_menu.
// The window defaults to the caller's. A popup is not recorded in shown_, so later edits do not
// redraw it.
void popup(MenuCommandCall& c) {
    const auto& in = c.in;
    auto menu = c.container();
    std::optional<PixelPosition> at;
    if (const auto* where = in.find("at")) {
        constexpr auto low = std::numeric_limits<std::int32_t>::min(),
                       high = std::numeric_limits<std::int32_t>::max();
        const auto x = where->is_object() && where->contains("x")
                           ? args::integer_in((*where)["x"], low, high)
                           : std::nullopt;
        const auto y = where->is_object() && where->contains("y")
                           ? args::integer_in((*where)["y"], low, high)
                           : std::nullopt;
        if (!x || !y) in.wrong("at", "a position {x, y} in whole pixels");
        at = PixelPosition{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)};
    }
    auto target = find_window(c.app, in.optional_text("window").value_or(c.window()));
    if (!target) in.fail("there is no such window");
    auto done = popup_window_menu(*target, render(*menu), at, c.activation());
    if (!done) in.fail(done.error().text());
    c.done();
}

void set_as_window_menu(MenuCommandCall& c) {
    auto menu = c.node_at("rid");
    if (menu->kind != MenuNode::Kind::Menu) c.in.fail("`rid` must be a menu");
    const auto label = c.in.optional_text("window").value_or(c.window());
    auto target = find_window(c.app, label);
    if (!target) c.in.fail("there is no window `" + label + "`");
    // Recording the menu as shown makes later edits to it or to any entry redraw it in this
    // window.
    c.show(label, menu);
    auto done = set_window_menu(*target, render(*menu), c.activation());
    if (!done) c.in.fail(done.error().text());
    c.done();
}

bool switch_value(MenuCommandCall& c, std::string_view field) {
    // There is no default: a missing or non-boolean field fails the call.
    const auto* value = c.in.find(field);
    if (!value || !value->is_boolean()) c.in.wrong(field, "true or false");
    return value->get<bool>();
}

const std::unordered_map<std::string_view, MenuCommand>& menu_commands() {
    // The keys are string literals, so the string_view keys stay valid for the whole run. Commands
    // on a single entry go through on_entry, which checks the kind before the body runs.
    static const std::unordered_map<std::string_view, MenuCommand> commands{
        {"new", new_entry},
        {"create_default", create_default},
        {"append", add_entries(Where::Back)},
        {"prepend", add_entries(Where::Front)},
        {"insert", add_entries(Where::At)},
        {"remove", remove_entry},
        {"remove_at", remove_entry_at},
        {"items", list_entries},
        {"get", get_entry},
        {"popup", popup},
        {"set_as_window_menu", set_as_window_menu},
        {"text", on_entry(holds_text, "text",
                          [](MenuCommandCall& c, MenuNode& n) { reply_to_call(c.call, n.text); })},
        {"set_text", on_entry(holds_text, "text",
                              [](MenuCommandCall& c, MenuNode& n) {
                                  n.text = c.in.text("text");
                                  c.changed = true;
                                  c.done();
                              })},
        {"is_enabled",
         on_entry(holds_text, "enabled state",
                  [](MenuCommandCall& c, MenuNode& n) { reply_to_call(c.call, n.enabled); })},
        {"set_enabled", on_entry(holds_text, "enabled state",
                                 [](MenuCommandCall& c, MenuNode& n) {
                                     n.enabled = switch_value(c, "enabled");
                                     c.changed = true;
                                     c.done();
                                 })},
        {"is_checked",
         on_entry(is_check, "checked state",
                  [](MenuCommandCall& c, MenuNode& n) { reply_to_call(c.call, n.checked); })},
        {"set_checked", on_entry(is_check, "checked state",
                                 [](MenuCommandCall& c, MenuNode& n) {
                                     n.checked = switch_value(c, "checked");
                                     c.changed = true;
                                     c.done();
                                 })},
        {"set_accelerator", on_entry(takes_shortcut, "shortcut",
                                     [](MenuCommandCall& c, MenuNode& n) {
                                         n.accelerator = c.accelerator();
                                         c.changed = true;
                                         c.done();
                                     })},
        {"set_icon", on_entry(is_icon, "icon (make an icon entry)",
                              [](MenuCommandCall& c, MenuNode& n) {
                                  auto icon = c.image("icon");
                                  if (!icon) c.in.wrong("icon", "an image number");
                                  n.icon = std::move(icon);
                                  c.changed = true;
                                  c.done();
                              })},
    };
    return commands;
}

// Commands of the macOS menu bar: known, and refused with what they would do there.
const std::unordered_map<std::string_view, std::string_view>& mac_only_commands() {
    static const std::unordered_map<std::string_view, std::string_view> commands{
        {"set_as_app_menu", "the menu bar at the top of the screen; use set_as_window_menu"},
        {"set_as_help_menu_for_nsapp", "the Help menu of the application's menu bar"},
        {"set_as_windows_menu_for_nsapp", "the Window menu of the application's menu bar"},
    };
    return commands;
}

}  // namespace

bool MenuPlugin::handle_command(std::string_view command, CommandCall& call) {
    // Commands that only mean something on macOS are refused with their meaning and count as
    // handled, so no other plugin takes them.
    if (const auto mac = mac_only_commands().find(command); mac != mac_only_commands().end()) {
        reject_call(call, mac_only(command, mac->second));
        return true;
    }
    const auto& commands = menu_commands();
    const auto found = commands.find(command);
    // Unknown commands return false, so they can be offered elsewhere.
    if (found == commands.end()) return false;
    args::run(call, [&] {
        const args::Reader in(command, call.args);
        auto app = this->app();
        if (!app) in.fail("the application is gone");
        MenuCommandCall c{*this, call, in, std::move(*app)};
        found->second(c);
        // Only a command that set changed redraws, once for the whole call, after its body has
        // run.
        if (c.changed) redraw(c.app);
    });
    return true;
}

}  // namespace tarvo::framework
