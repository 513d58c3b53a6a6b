// Menus drawn with GTK: a window's menu bar above its web view, and menus
// popped up over a window. Each is drawn anew from the tree it is given, so
// the tree stays the one truth about texts, states and children.
#include <cstring>
#include <memory>

#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace {

// What one drawn entry does when chosen; freed with its widget.
struct Activation {
    // Shared by every entry drawn in one call to set_window_menu or popup_menu, so the caller's
    // function lives as long as any of those widgets does.
    std::shared_ptr<MenuActivated> callback;
    // Handed back to the callback so it can tell which entry of the tree was chosen.
    std::uint64_t uid = 0;
    // A named built-in action run before the callback; any name not matched in on_activate runs
    // nothing but the callback.
    std::string action;
    // Plain pointers: the widgets carrying this struct belong to the window and view, and are
    // destroyed with them.
    GtkWindow* window = nullptr;  // the window the menu belongs to
    WebKitWebView* view = nullptr;
};

// Runs the entry's built-in action, if any, then reports the entry's uid and check state to the
// shared callback.
void on_activate(GtkMenuItem* item, gpointer raw) {
    const auto* act = static_cast<Activation*>(raw);
    // Always false for items that are not check items, so the callback gets a defined value for
    // plain entries.
    const bool checked =
        GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    const auto& a = act->action;
    // The editing commands act on the web view's current focus and selection, as the page's own
    // shortcuts would.
    if (a == "undo")
        webkit_web_view_execute_editing_command(act->view, WEBKIT_EDITING_COMMAND_UNDO);
    else if (a == "redo")
        webkit_web_view_execute_editing_command(act->view, WEBKIT_EDITING_COMMAND_REDO);
    else if (a == "cut")
        webkit_web_view_execute_editing_command(act->view, WEBKIT_EDITING_COMMAND_CUT);
    else if (a == "copy")
        webkit_web_view_execute_editing_command(act->view, WEBKIT_EDITING_COMMAND_COPY);
    else if (a == "paste")
        webkit_web_view_execute_editing_command(act->view, WEBKIT_EDITING_COMMAND_PASTE);
    else if (a == "selectAll")
        webkit_web_view_execute_editing_command(act->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    else if (a == "minimize")
        gtk_window_iconify(act->window);
    else if (a == "maximize")
        gtk_window_maximize(act->window);
    else if (a == "closeWindow")
        gtk_window_close(act->window);
    // The callback last: it may close the window or change the menu.
    if (act->callback && *act->callback) (*act->callback)(act->uid, checked);
}

// "Ctrl+Shift+K" as GTK's key value and modifier mask.
bool gtk_accelerator(const Accelerator& accel, guint& key, GdkModifierType& mods) {
    // Our key names on the left, GDK key names on the right; a name not listed, such as "F5" or
    // "A", goes to GDK as it stands.
    static const std::pair<const char*, const char*> NAMES[] = {{"Enter", "Return"},
                                                                {"Space", "space"},
                                                                {"Tab", "Tab"},
                                                                {"Escape", "Escape"},
                                                                {"Backspace", "BackSpace"},
                                                                {"Delete", "Delete"},
                                                                {"Insert", "Insert"},
                                                                {"Home", "Home"},
                                                                {"End", "End"},
                                                                {"PageUp", "Page_Up"},
                                                                {"PageDown", "Page_Down"},
                                                                {"Up", "Up"},
                                                                {"Down", "Down"},
                                                                {"Left", "Left"},
                                                                {"Right", "Right"},
                                                                {"=", "equal"},
                                                                {"-", "minus"},
                                                                {"Plus", "plus"},
                                                                {",", "comma"},
                                                                {".", "period"},
                                                                {"/", "slash"},
                                                                {";", "semicolon"},
                                                                {"'", "apostrophe"},
                                                                {"[", "bracketleft"},
                                                                {"]", "bracketright"},
                                                                {"\\", "backslash"},
                                                                {"`", "grave"}};
    std::string name = accel.key;
    for (const auto& [ours, theirs] : NAMES)
        if (name == ours) name = theirs;
    // GDK names a letter's lower-case keyval, which accelerators match; with Shift asked for, the
    // Shift modifier carries the case. Example: key "K", ctrl and shift set gives name "k", mask
    // Control|Shift.
    if (name.size() == 1) name[0] = static_cast<char>(g_ascii_tolower(name[0]));
    key = gdk_keyval_from_name(name.c_str());
    // Unknown names give false; the entry is then still drawn and chosen by click, just with no
    // shortcut.
    if (key == GDK_KEY_VoidSymbol || key == 0) return false;
    // Alt is MOD1 in GDK's modifier mask.
    mods = static_cast<GdkModifierType>(
        (accel.ctrl ? GDK_CONTROL_MASK : 0) | (accel.shift ? GDK_SHIFT_MASK : 0) |
        (accel.alt ? GDK_MOD1_MASK : 0) | (accel.super ? GDK_SUPER_MASK : 0));
    return true;
}

// A text item whose underscores mark mnemonics, with the icon in front when the entry carries a
// valid image.
GtkWidget* entry_label_item(const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::Icon && entry.icon && entry.icon->valid()) {
        // An item with its picture before the text.
        auto* item = gtk_menu_item_new();
        auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        const Image& icon = *entry.icon;
        // The pixels are copied into the bytes, which the pixbuf holds, so the drawn icon does not
        // depend on the entry living on.
        auto bytes = gtk::BytesRef::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
        // Packed RGBA with alpha, 8 bits a channel, rows of width times four bytes: a 16 by 16
        // icon is rows of 64 bytes, 1024 in all.
        auto pixbuf = gtk::GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
        // The image widget takes its own reference to the pixbuf, so the local reference can go
        // when this returns.
        gtk_container_add(GTK_CONTAINER(row), gtk_image_new_from_pixbuf(pixbuf.get()));
        auto* text = gtk_accel_label_new(entry.text.c_str());
        gtk_label_set_use_underline(GTK_LABEL(text), TRUE);
        // Tells the label whose accelerator to show beside the text, as a plain mnemonic item does
        // on its own.
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(text), item);
        gtk_widget_set_hexpand(text, TRUE);
        gtk_label_set_xalign(GTK_LABEL(text), 0);
        gtk_container_add(GTK_CONTAINER(row), text);
        gtk_container_add(GTK_CONTAINER(item), row);
        return item;
    }
    return gtk_menu_item_new_with_mnemonic(entry.text.c_str());
}

// Appends one item per entry to `shell`, recursing into submenus with the same callback, key
// group, window and view.
void fill(GtkMenuShell* shell, const MenuTree& entries,
          const std::shared_ptr<MenuActivated>& callback, GtkAccelGroup* keys, GtkWindow* window,
          WebKitWebView* view) {
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntry::Kind::Check:
                item = gtk_check_menu_item_new_with_mnemonic(entry.text.c_str());
                // Before the handler is connected: setting the state activates the item.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                break;
            default:
                item = entry_label_item(entry);
                break;
        }
        // Applied to every kind; a disabled submenu entry cannot be opened at all.
        gtk_widget_set_sensitive(item, entry.enabled);
        // Submenu headers get no Activation, so choosing one only opens it and never reaches the
        // callback.
        if (entry.kind == MenuEntry::Kind::Submenu) {
            GtkWidget* sub = gtk_menu_new();
            // Children's shortcuts must go in the same group as the bar's, or the window would not
            // see them.
            if (keys) gtk_menu_set_accel_group(GTK_MENU(sub), keys);
            fill(GTK_MENU_SHELL(sub), entry.children, callback, keys, window, view);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        } else if (entry.kind != MenuEntry::Kind::Separator) {
            // One heap record per entry, deleted by the destroy notify when the handler goes with
            // its widget, which is how the shared callback is released.
            auto* act = new Activation{callback, entry.uid, entry.action, window, view};
            g_signal_connect_data(
                item, "activate", G_CALLBACK(on_activate), act,
                [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                GConnectFlags(0));
            guint key = 0;
            GdkModifierType mods{};
            // Popup menus pass no key group, so their entries show and bind no shortcuts.
            if (keys && entry.accelerator && gtk_accelerator(*entry.accelerator, key, mods))
                gtk_widget_add_accelerator(item, "activate", keys, key, mods, GTK_ACCEL_VISIBLE);
        }
        gtk_menu_shell_append(shell, item);
    }
}

}  // namespace

// Replaces the window's menu bar: the old bar and its key group go first, and an empty `menu` just
// leaves the window without one.
std::expected<void, PlatformError> GtkBackend::set_window_menu(const std::string& label,
                                                               std::optional<MenuTree> menu,
                                                               MenuActivated on_activate) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    if (record->menu_bar) {
        // Destroying the bar frees every Activation under it, releasing the previous callback.
        gtk_widget_destroy(record->menu_bar);
        record->menu_bar = nullptr;
    }
    if (record->menu_keys) {
        // Otherwise the old shortcuts would keep firing after their entries are gone.
        gtk_window_remove_accel_group(record->window.get(), record->menu_keys.get());
        record->menu_keys.reset();
    }
    if (!menu) return {};
    // A fresh group per menu, so removing it later removes exactly this menu's shortcuts.
    record->menu_keys = gtk::GObjectRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(record->window.get(), record->menu_keys.get());
    record->menu_bar = gtk_menu_bar_new();
    fill(GTK_MENU_SHELL(record->menu_bar), *menu,
         std::make_shared<MenuActivated>(std::move(on_activate)), record->menu_keys.get(),
         record->window.get(), record->view.get());
    // No expand and no fill: the bar takes only its natural height and the web view keeps the rest
    // of the column.
    gtk_box_pack_start(GTK_BOX(record->column), record->menu_bar, FALSE, FALSE, 0);
    // New widgets start hidden; showing all also shows the items fill made.
    gtk_widget_show_all(record->menu_bar);
    return {};
}

// Pops a menu over the window, at a point in the web view or at the pointer, replacing any menu
// this window popped earlier.
std::expected<void, PlatformError> GtkBackend::popup_menu(const std::string& label, MenuTree menu,
                                                          std::optional<PixelPosition> at,
                                                          MenuActivated on_activate) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    GtkWidget* view = GTK_WIDGET(record->view.get());
    GtkWidget* toplevel = GTK_WIDGET(record->window.get());
    GdkWindow* gdk = gtk_widget_get_window(toplevel);
    // GTK needs the toplevel's GDK window and a mapped view to place the menu, so a hidden window
    // is refused.
    if (!gdk || !gtk_widget_get_mapped(view))
        return std::unexpected(PlatformError::runtime("the window is not shown"));
    if (record->popup) gtk_menu_popdown(record->popup.get());
    // Kept in the record so the menu outlives this call and stays until the next popup replaces it
    // or the record goes.
    record->popup = gtk::sink(GTK_MENU(gtk_menu_new()));
    GtkMenu* popup = record->popup.get();
    fill(GTK_MENU_SHELL(popup), menu, std::make_shared<MenuActivated>(std::move(on_activate)),
         nullptr, record->window.get(), record->view.get());
    // Ties the menu to the view, whose screen it then appears on.
    gtk_menu_attach_to_widget(popup, view, nullptr);
    gtk_widget_show_all(GTK_WIDGET(popup));
    if (at) {
        const int scale = gtk_widget_get_scale_factor(view);
        // Given inside the web view; GTK wants it inside the toplevel's window.
        int x = 0, y = 0;
        // The point arrives in device pixels; dividing by the scale gives GTK's units, then it is
        // moved by the view's offset in the toplevel. Example: scale 2, at (300, 120) gives (150,
        // 60), then (150, 88) below a 28-high menu bar.
        gtk_widget_translate_coordinates(view, toplevel, at->x / scale, at->y / scale, &x, &y);
        // A one-pixel anchor whose top-left the menu's top-left is pinned to.
        const GdkRectangle rect{x, y, 1, 1};
        gtk_menu_popup_at_rect(popup, gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               nullptr);
    } else {
        // No event given, so GTK places it by the pointer of the event being handled now.
        gtk_menu_popup_at_pointer(popup, nullptr);
    }
    return {};
}

}  // namespace tarvo::framework
