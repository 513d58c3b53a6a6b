// The page-global API object: the framework's page functions over the page
// command bridge. Frames have no bridge, so they get no API object either.
(function () {
  var internals = window.__tarvoInternals;
  if (!internals || window.__TARVO__) return;

  var mock = null;
  function invoke(cmd, args, options) {
    return mock ? Promise.resolve().then(function () { return mock(cmd, args, options); })
                : internals.invoke(cmd, args, options);
  }

  function camel(name) {
    return name.replace(/_([a-z0-9])/g, function (_, c) { return c.toUpperCase(); });
  }

  // One function per command, each calling "plugin:<plugin>|<command>".
  function commands(plugin, names, extra) {
    var member = {};
    names.forEach(function (name) {
      member[camel(name)] = function (args, options) {
        return invoke('plugin:' + plugin + '|' + name, args, options);
      };
    });
    Object.keys(extra || {}).forEach(function (k) { member[k] = extra[k]; });
    return Object.freeze(member);
  }

  function scaled(value, factor) {
    var out = {};
    Object.keys(value).forEach(function (k) { out[k] = value[k] * factor; });
    return out;
  }

  var api = {};
  function define(name, value) {
    Object.defineProperty(api, name, { value: value, enumerable: true });
  }

  define('core', Object.freeze({
    invoke: invoke,
    // Releases what the page holds under `rid` (an image, a menu entry, a found update).
    close: function (rid) { return invoke('plugin:resources|close', { rid: rid }); }
  }));
  define('app', commands('app', ['app_hide', 'app_show', 'bundle_type', 'default_window_icon',
    'fetch_data_store_identifiers', 'framework_version', 'identifier', 'name', 'remove_data_store',
    'set_app_theme', 'set_dock_visibility', 'version']));
  // Sizes and positions between logical and physical pixels.
  define('dpi', Object.freeze({
    toPhysical: function (value, scaleFactor) { return scaled(value, scaleFactor); },
    toLogical: function (value, scaleFactor) { return scaled(value, 1 / scaleFactor); }
  }));
  // Listening gives the native side a channel; the promise resolves to a
  // function that stops listening. See COMMANDS.md for every command.
  define('event', Object.freeze({
    listen: function (event, handler) {
      var channel = internals.channel(function (delivered) { handler(delivered); });
      return invoke('plugin:event|listen', { event: event, channel: channel }).then(function (id) {
        return function unlisten() {
          internals.dropChannel(channel);
          return invoke('plugin:event|unlisten', { event: event, id: id });
        };
      }, function (e) { internals.dropChannel(channel); throw e; });
    },
    once: function (event, handler) {
      var stop = null, done = false;
      var started = api.event.listen(event, function (delivered) {
        if (done) return;
        done = true;
        if (stop) stop();
        handler(delivered);
      });
      return started.then(function (unlisten) {
        stop = unlisten;
        if (done) unlisten();
        return unlisten;
      });
    },
    unlisten: function (event, id) { return invoke('plugin:event|unlisten', { event: event, id: id }); },
    emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); },
    emitTo: function (window, event, payload) {
      return invoke('plugin:event|emit_to', { window: window, event: event, payload: payload });
    }
  }));
  define('image', commands('image', ['from_bytes', 'from_path', 'new', 'rgba', 'size']));
  // A menu entry's `onSelect` function becomes the channel that the native
  // side reports choices through.
  function withSelect(args) {
    if (!args || typeof args.onSelect !== 'function') return args;
    var out = {};
    Object.keys(args).forEach(function (k) { if (k !== 'onSelect') out[k] = args[k]; });
    out.channel = internals.channel(args.onSelect);
    return out;
  }
  define('menu', commands('menu', ['append', 'create_default', 'get', 'insert', 'is_checked',
    'is_enabled', 'items', 'new', 'popup', 'prepend', 'remove', 'remove_at', 'set_accelerator',
    'set_as_app_menu', 'set_as_help_menu_for_nsapp', 'set_as_window_menu',
    'set_as_windows_menu_for_nsapp', 'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text'], {
      new: function (args, options) { return invoke('plugin:menu|new', withSelect(args), options); }
    }));
  // For page tests: answer calls from a function instead of the native side.
  define('mocks', Object.freeze({
    mockInvoke: function (handler) { mock = handler; },
    clearMocks: function () { mock = null; }
  }));
  define('path', commands('path', ['basename', 'dirname', 'extname', 'is_absolute', 'join',
    'normalize', 'resolve', 'resolve_directory']));
  define('tray', commands('tray', ['get_by_id', 'new', 'remove_by_id', 'set_icon',
    'set_icon_as_template', 'set_menu', 'set_show_menu_on_left_click', 'set_temp_dir_path',
    'set_title', 'set_tooltip', 'set_visible']));
  define('webview', commands('webview', ['clear_all_browsing_data', 'create_webview',
    'create_webview_window', 'get_all_webviews', 'internal_toggle_devtools', 'print', 'reparent',
    'set_webview_auto_resize', 'set_webview_background_color', 'set_webview_focus',
    'set_webview_position', 'set_webview_size', 'set_webview_zoom', 'webview_close', 'webview_hide',
    'webview_position', 'webview_show', 'webview_size']));
  define('webviewWindow', Object.freeze({
    current: function () {
      return { label: internals.windowLabel, webviewLabel: internals.webviewLabel };
    },
    all: function () { return invoke('plugin:window|get_all_windows'); }
  }));
  define('window', commands('window', ['available_monitors', 'center', 'close', 'create',
    'current_monitor', 'cursor_position', 'destroy', 'get_all_windows', 'hide', 'inner_position',
    'inner_size', 'internal_toggle_maximize', 'is_always_on_top', 'is_closable', 'is_decorated',
    'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable',
    'is_minimized', 'is_resizable', 'is_visible', 'maximize', 'minimize', 'monitor_from_point',
    'outer_position', 'outer_size', 'primary_monitor', 'request_user_attention', 'scale_factor',
    'set_always_on_bottom', 'set_always_on_top', 'set_background_color', 'set_badge_count',
    'set_badge_label', 'set_closable', 'set_content_protected', 'set_cursor_grab', 'set_cursor_icon',
    'set_cursor_position', 'set_cursor_visible', 'set_decorations', 'set_effects', 'set_enabled',
    'set_focus', 'set_focusable', 'set_fullscreen', 'set_icon', 'set_ignore_cursor_events',
    'set_max_size', 'set_maximizable', 'set_min_size', 'set_minimizable', 'set_overlay_icon',
    'set_position', 'set_progress_bar', 'set_resizable', 'set_shadow', 'set_simple_fullscreen',
    'set_size', 'set_size_constraints', 'set_skip_taskbar', 'set_theme', 'set_title',
    'set_title_bar_style', 'set_visible_on_all_workspaces', 'show', 'start_dragging',
    'start_resize_dragging', 'theme', 'title', 'toggle_maximize', 'unmaximize', 'unminimize'],
    { label: function () { return internals.windowLabel; } }));

  Object.defineProperty(window, '__TARVO__', { value: api });
})();
