// The declaration of a web window: the one record that the build's reader
// fills from config/app.json, the build writes out as C++, the application
// context holds and the backend makes the window from.
//
// Its fields are listed once, in TARVO_WINDOW_DECLARATION_FIELDS; the struct,
// the reader and the writer are all made from that list, so a field cannot be
// left out of one of them. A field's configuration key is its name in
// lowerCamelCase ("min_width" is "minWidth").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "framework/url.hpp"

namespace tarvo::framework {

// Start address of a web window: a path served from the asset table, or an
// absolute address.
struct WindowUrl {
    enum class Kind { Local, External };
    Kind kind = Kind::Local;
    std::string path;        // Local
    std::optional<Url> url;  // External

    static WindowUrl local(std::string path) {
        return {Kind::Local, std::move(path), std::nullopt};
    }
    static WindowUrl external(Url url) { return {Kind::External, {}, std::move(url)}; }
    bool operator==(const WindowUrl&) const = default;
};

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba8&) const = default;
};

enum class WindowTheme { Light, Dark };

// Kept inside its monitor's work area (true), or inside it less a margin of
// width and height.
using OverflowMargin = std::pair<std::uint32_t, std::uint32_t>;
using PreventOverflow = std::variant<bool, OverflowMargin>;

// X(type, name, default), in the record's order. Sizes and positions are in
// logical pixels.
#define TARVO_WINDOW_DECLARATION_FIELDS(X)                            \
    X(std::string, label, "main")                                     \
    X(bool, create, true)                                             \
    X(WindowUrl, url, WindowUrl::local("index.html"))                 \
    X(std::optional<std::string>, user_agent, std::nullopt)           \
    X(bool, drag_drop_enabled, true)                                  \
    X(bool, center, false)                                            \
    X(std::optional<double>, x, std::nullopt)                         \
    X(std::optional<double>, y, std::nullopt)                         \
    X(double, width, 800)                                             \
    X(double, height, 600)                                            \
    X(std::optional<double>, min_width, std::nullopt)                 \
    X(std::optional<double>, min_height, std::nullopt)                \
    X(std::optional<double>, max_width, std::nullopt)                 \
    X(std::optional<double>, max_height, std::nullopt)                \
    X(std::optional<PreventOverflow>, prevent_overflow, std::nullopt) \
    X(bool, resizable, true)                                          \
    X(bool, maximizable, true)                                        \
    X(bool, minimizable, true)                                        \
    X(bool, closable, true)                                           \
    X(std::string, title, "untitled")                                 \
    X(bool, fullscreen, false)                                        \
    X(bool, focus, true)                                              \
    X(bool, focusable, true)                                          \
    X(bool, transparent, false)                                       \
    X(bool, maximized, false)                                         \
    X(bool, visible, true)                                            \
    X(bool, decorations, true)                                        \
    X(bool, always_on_bottom, false)                                  \
    X(bool, always_on_top, false)                                     \
    X(bool, visible_on_all_workspaces, false)                         \
    X(bool, skip_taskbar, false)                                      \
    X(std::optional<WindowTheme>, theme, std::nullopt)                \
    X(bool, shadow, true)                                             \
    X(bool, incognito, false)                                         \
    X(std::optional<Url>, proxy_url, std::nullopt)                    \
    X(bool, zoom_hotkeys_enabled, false)                              \
    X(std::optional<bool>, devtools, std::nullopt)                    \
    X(std::optional<Rgba8>, background_color, std::nullopt)           \
    X(bool, javascript_disabled, false)

struct WindowDeclaration {
#define TARVO_WINDOW_FIELD(type, name, fallback) type name = fallback;
    TARVO_WINDOW_DECLARATION_FIELDS(TARVO_WINDOW_FIELD)
#undef TARVO_WINDOW_FIELD
    bool operator==(const WindowDeclaration&) const = default;
};

// Calls visit(key_name, member) for every field of `declaration`, in order;
// key_name is the field's name as written above.
template <class Declaration, class Visit>
void for_each_window_field(Declaration& declaration, Visit&& visit) {
#define TARVO_WINDOW_FIELD(type, name, fallback) visit(#name, declaration.name);
    TARVO_WINDOW_DECLARATION_FIELDS(TARVO_WINDOW_FIELD)
#undef TARVO_WINDOW_FIELD
}

}  // namespace tarvo::framework
