// What the framework's page commands need of a window system beyond the
// shell's own operations: a window's facts read in one go, images, menu
// trees and the activation callback of a menu.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.hpp"

namespace tarvo::framework {

struct WindowFacts {
    std::string title;
    PixelPosition inner_position;  // the content area's top-left corner
    PixelSize inner_size;
    PixelPosition outer_position;  // the window manager's frame included
    PixelSize outer_size;
    double scale_factor = 1.0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool enabled = true;
    bool always_on_top = false;
    bool dark = false;  // the theme the window is drawn with
};

// Pixels in 8-bit RGBA, row by row, owned.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool valid() const {
        return width != 0 && height != 0 && rgba.size() == std::size_t{width} * height * 4;
    }
};

// A keyboard shortcut: modifiers and one key, by its canonical name ("K",
// "5", "F5", "Enter", "Up", "=").
struct Accelerator {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;
};

// One entry of a menu as a window system draws it. `uid` names the entry in
// activation callbacks.
struct MenuEntry {
    enum class Kind { Submenu, Item, Check, Separator, Icon, Predefined };
    Kind kind = Kind::Item;
    std::uint64_t uid = 0;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::optional<Image> icon;
    std::string action;               // Predefined: what the window system does by itself
    std::vector<MenuEntry> children;  // Submenu
};

using MenuTree = std::vector<MenuEntry>;

// A menu entry was chosen by the user; `checked` is a check entry's new state.
using MenuActivated = std::function<void(std::uint64_t uid, bool checked)>;

// Predefined actions the window system carries out itself (the callback is
// still told). "quit" is the application's, through the callback alone.
inline constexpr const char* MENU_ACTIONS[] = {"undo",        "redo",      "cut",      "copy",
                                               "paste",       "selectAll", "minimize", "maximize",
                                               "closeWindow", "quit"};

}  // namespace tarvo::framework
