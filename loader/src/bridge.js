// Page side of the shell's command bridge. The shell places the internals
// object before any page script runs; an ordinary browser has none.

export function invokeCommand(command, args = {}, options) {
  const internals = window.__tarvoInternals;
  if (typeof internals?.invoke !== 'function') {
    return Promise.reject(new Error('no page command bridge in this page'));
  }
  try {
    // Promise.resolve hands back the bridge's own promise untouched.
    return Promise.resolve(internals.invoke(command, args, options));
  } catch (err) {
    return Promise.reject(err);
  }
}
