// Adds the log functions to the page-global API object when it exists.
(function () {
  var api = window.__TARVO__;
  if (!api) return;
  function at(level) {
    return function (message, options) {
      return api.core.invoke('plugin:log|log', {
        level: level,
        message: String(message),
        location: options && options.location,
        keyValues: options && options.keyValues
      });
    };
  }
  Object.defineProperty(api, 'log', {
    value: Object.freeze({ error: at(1), warn: at(2), info: at(3), debug: at(4), trace: at(5) }),
    enumerable: true
  });
})();
