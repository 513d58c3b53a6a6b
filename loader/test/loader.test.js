import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand } from '../src/bridge.js';
import { LOADER_FALLBACK_URL, applySafeAreaInsets, redirectToPlatform } from '../src/loader.js';
import { M3 } from '../src/m3.js';
import { customProperties, fakeLocation, installBridge, removeBridge } from './support.js';

const PLATFORM_REPLY = 'https://platform.example.test/main?d=2';

let consoleError;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('style');
});

describe('invokeCommand', () => {
  it('hands command, arguments and options to the bridge and returns its promise', async () => {
    const reply = Promise.resolve('answer');
    const invoke = installBridge({ cmd: () => reply });

    const result = invokeCommand('cmd', { a: 1 }, { headers: { x: 'y' } });

    expect(result).toBe(reply);
    await expect(result).resolves.toBe('answer');
    expect(invoke).toHaveBeenCalledWith('cmd', { a: 1 }, { headers: { x: 'y' } });
  });

  it('sends an empty arguments object when none is given', async () => {
    const invoke = installBridge({ cmd: async () => 'ok' });
    await invokeCommand('cmd');
    expect(invoke).toHaveBeenCalledWith('cmd', {}, undefined);
  });

  it.each([
    ['the bridge rejects', () => installBridge({ cmd: () => Promise.reject(new Error('denied')) }), 'denied'],
    ['the page has no bridge', () => removeBridge(), /bridge/],
    ['the internals object has no invoke', () => (window.__tarvoInternals = {}), /bridge/],
    [
      'invoke throws instead of rejecting',
      () => (window.__tarvoInternals = { invoke: () => { throw new Error('boom'); } }),
      'boom',
    ],
  ])('rejects (never throws) when %s', async (_, setUp, message) => {
    setUp();
    let result;
    expect(() => (result = invokeCommand('cmd'))).not.toThrow();
    await expect(result).rejects.toThrow(message);
  });
});

describe('redirectToPlatform', () => {
  it('replaces the location with the reply of get_platform_url', async () => {
    const invoke = installBridge({ get_platform_url: async () => PLATFORM_REPLY });
    const location = fakeLocation();

    await redirectToPlatform();

    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('get_platform_url', {}, undefined);
    expect(location.replace).toHaveBeenCalledTimes(1);
    expect(location.replace).toHaveBeenCalledWith(PLATFORM_REPLY);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('falls back to the platform main page with d=1', () => {
    expect(LOADER_FALLBACK_URL).toBe(`${__TARVO_PLATFORM_ORIGIN__}/main?d=1`);
    expect(new URL(LOADER_FALLBACK_URL).origin).toBe(__TARVO_PLATFORM_ORIGIN__);
  });

  it.each([
    ['the command is rejected', () => installBridge({ get_platform_url: () => Promise.reject(new Error('Command get_platform_url not found')) })],
    ['the page has no bridge', () => removeBridge()],
    // These would send the page back to itself and loop.
    ['the reply is empty', () => installBridge({ get_platform_url: async () => '' })],
    ['the reply is a relative path', () => installBridge({ get_platform_url: async () => '/main?d=2' })],
    ['the reply is not text', () => installBridge({ get_platform_url: async () => undefined })],
  ])('logs and goes to the fallback when %s', async (_, setUp) => {
    setUp();
    const location = fakeLocation();

    await redirectToPlatform();

    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError).toHaveBeenCalledWith('Failed to get platform URL:', expect.any(Error));
    expect(location.replace.mock.calls).toEqual([[LOADER_FALLBACK_URL]]);
  });

  it('goes to the fallback when the location refuses the reply', async () => {
    installBridge({ get_platform_url: async () => PLATFORM_REPLY });
    const refusal = new DOMException('refused', 'SecurityError');
    const location = fakeLocation();
    location.replace.mockImplementationOnce(() => {
      throw refusal;
    });

    await redirectToPlatform();

    expect(consoleError).toHaveBeenCalledWith('Failed to get platform URL:', refusal);
    expect(location.replace.mock.calls).toEqual([[PLATFORM_REPLY], [LOADER_FALLBACK_URL]]);
  });
});

describe('applySafeAreaInsets', () => {
  const useAgent = (userAgent) => vi.stubGlobal('navigator', { userAgent });
  const insets = { top: 24, bottom: 34, left: 0, right: 12.5 };

  it.each([
    'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)',
    'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)',
    // The markers are matched case-sensitively.
    'Mozilla/5.0 (ipad; android; iphone)',
  ])('does nothing on %s', async (userAgent) => {
    useAgent(userAgent);
    const invoke = installBridge({ 'plugin:m3|insets': async () => insets });

    await applySafeAreaInsets();

    expect(invoke).not.toHaveBeenCalled();
    expect(customProperties()).toEqual({});
  });

  it.each([
    'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36',
    'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15',
    'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15',
  ])('sets the four inset properties in px on %s', async (userAgent) => {
    useAgent(userAgent);
    const invoke = installBridge({ 'plugin:m3|insets': async () => insets });

    await applySafeAreaInsets();

    expect(invoke).toHaveBeenCalledWith('plugin:m3|insets', {}, undefined);
    expect(customProperties()).toEqual({
      '--safe-area-inset-top': '24px',
      '--safe-area-inset-bottom': '34px',
      '--safe-area-inset-left': '0px',
      '--safe-area-inset-right': '12.5px',
    });
    expect(consoleError).not.toHaveBeenCalled();
  });

  it.each([
    ['the insets call fails', () => Promise.reject(new Error('Command plugin:m3|insets not allowed'))],
    ['the answer is null', async () => null],
  ])('sets nothing and stays quiet when %s', async (_, reply) => {
    useAgent('Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)');
    installBridge({ 'plugin:m3|insets': reply });

    await applySafeAreaInsets();

    expect(customProperties()).toEqual({});
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('logs a failure on the insets path and carries on', async () => {
    useAgent('Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)');
    const failure = new TypeError('module went missing');
    vi.spyOn(M3, 'getInsets').mockRejectedValue(failure);

    await expect(applySafeAreaInsets()).resolves.toBeUndefined();

    expect(consoleError.mock.calls).toEqual([['Failed to get safe area insets:', failure]]);
    expect(customProperties()).toEqual({});
  });
});
