// Adds the updater functions to the page-global API object when it exists.
(function () {
  var api = window.__TARVO__;
  if (!api) return;
  var invoke = api.core.invoke;
  var internals = window.__tarvoInternals;
  // An `onProgress` function becomes the channel the download reports through.
  function withProgress(args) {
    if (!args || typeof args.onProgress !== 'function' || !internals) return { args: args };
    var out = {};
    Object.keys(args).forEach(function (k) { if (k !== 'onProgress') out[k] = args[k]; });
    out.channel = internals.channel(args.onProgress);
    return { args: out, channel: out.channel };
  }
  // The channel stays with the page: progress queued before the answer may
  // still be on its way to it.
  function command(name) {
    return function (args) { return invoke('plugin:updater|' + name, withProgress(args).args); };
  }
  Object.defineProperty(api, 'updater', {
    value: Object.freeze({
      check: command('check'),
      download: command('download'),
      install: command('install'),
      downloadAndInstall: command('download_and_install')
    }),
    enumerable: true
  });
})();
