// Adds the updater functions to the page-global API object when it exists.
(function () {
  var api = window.__TARVO__;
  if (!api) return;
  var invoke = api.core.invoke;
  function command(name) {
    return function (args) { return invoke('plugin:updater|' + name, args); };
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
