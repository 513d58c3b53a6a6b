// Shared fakes: the shell's page command bridge and the page's location.
import { vi } from 'vitest';

// `handlers` maps a command name to a function giving the bridge's reply
// (return a rejected promise to fail the call).
export function installBridge(handlers = {}) {
  const invoke = vi.fn((command, args, options) => {
    const handler = handlers[command];
    return handler ? handler(args, options) : Promise.reject(new Error(`Command ${command} not found`));
  });
  window.__tarvoInternals = { invoke };
  return invoke;
}

export function removeBridge() {
  delete window.__tarvoInternals;
}

export function fakeLocation() {
  const location = { replace: vi.fn() };
  vi.stubGlobal('location', location);
  return location;
}

export function customProperties() {
  const style = document.documentElement.style;
  return Object.fromEntries(
    Array.from(style)
      .filter((name) => name.startsWith('--'))
      .map((name) => [name, style.getPropertyValue(name)]),
  );
}
