import { afterEach, describe, expect, it } from 'vitest';
import { M3 } from '../src/m3.js';
import { customProperties, installBridge, removeBridge } from './support.js';

const failed = () => Promise.reject(new Error('Command not allowed'));
const answer = (value) => async () => value;

afterEach(() => {
  removeBridge();
  document.documentElement.removeAttribute('style');
});

describe('M3.getInsets', () => {
  it('gives the reply unchanged', async () => {
    const insets = { top: 24, bottom: 0, left: 0, right: 0 };
    const invoke = installBridge({ 'plugin:m3|insets': answer(insets) });
    await expect(M3.getInsets()).resolves.toBe(insets);
    expect(invoke).toHaveBeenCalledWith('plugin:m3|insets', {}, undefined);
  });

  it.each([
    ['the call fails', () => installBridge({ 'plugin:m3|insets': failed })],
    ['there is no bridge', () => removeBridge()],
  ])('gives false when %s', async (_, setUp) => {
    setUp();
    await expect(M3.getInsets()).resolves.toBe(false);
  });
});

// Replies every method that reads an object must tell apart.
const rejectedReplies = [
  ['an object with an error member', answer({ error: 'unsupported' })],
  ['an object whose error member is falsy', answer({ error: null })],
  ['text', answer('done')],
  ['null', answer(null)],
  ['true', answer(true)],
  ['a failed call', failed],
];

describe('M3.setBarColor', () => {
  it.each([
    [undefined, 'system'],
    ['#112233', '#112233'],
  ])('sends color %s as %s and gives true for an object reply', async (color, sent) => {
    const invoke = installBridge({ 'plugin:m3|bar_color': answer({}) });
    await expect(M3.setBarColor(color)).resolves.toBe(true);
    expect(invoke).toHaveBeenCalledWith('plugin:m3|bar_color', { color: sent }, undefined);
  });

  it.each(rejectedReplies)('gives false for %s', async (_, reply) => {
    installBridge({ 'plugin:m3|bar_color': reply });
    await expect(M3.setBarColor('black')).resolves.toBe(false);
  });
});

describe('M3.getColors', () => {
  it('sends the theme (system by default) and gives the colours', async () => {
    const colors = { primary: '#6750a4', surface: '#fffbfe' };
    const invoke = installBridge({ 'plugin:m3|colors': answer(colors) });
    await expect(M3.getColors()).resolves.toBe(colors);
    await M3.getColors('dark');
    expect(invoke.mock.calls.map(([, args]) => args)).toEqual([{ theme: 'system' }, { theme: 'dark' }]);
  });

  it.each(rejectedReplies)('gives false for %s', async (_, reply) => {
    installBridge({ 'plugin:m3|colors': reply });
    await expect(M3.getColors()).resolves.toBe(false);
  });
});

describe('M3.applyColors', () => {
  it('sets one custom property per colour, in reply order, and gives true', async () => {
    const invoke = installBridge({
      'plugin:m3|colors': answer({ primary: '#6750a4', 'on-primary': '#ffffff', surface: 'rgb(1, 2, 3)' }),
    });

    await expect(M3.applyColors('light')).resolves.toBe(true);

    expect(invoke).toHaveBeenCalledWith('plugin:m3|colors', { theme: 'light' }, undefined);
    expect(Object.entries(customProperties())).toEqual([
      ['--primary', '#6750a4'],
      ['--on-primary', '#ffffff'],
      ['--surface', 'rgb(1, 2, 3)'],
    ]);
  });

  it.each([...rejectedReplies, ['false', answer(false)], ['nothing', answer(undefined)]])(
    'sets nothing and gives false for %s',
    async (_, reply) => {
      installBridge({ 'plugin:m3|colors': reply });
      await expect(M3.applyColors()).resolves.toBe(false);
      expect(customProperties()).toEqual({});
    },
  );
});
