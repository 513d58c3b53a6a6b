// Phone and tablet system integration (safe-area insets, bar and theme
// colours). Every method answers false instead of throwing, so callers on a
// platform without these commands simply carry on.
import { invokeCommand } from './bridge.js';

const isAnswer = (reply) => reply !== null && typeof reply === 'object' && !('error' in reply);

export class M3 {
  static async getInsets() {
    try {
      return await invokeCommand('plugin:m3|insets');
    } catch {
      return false;
    }
  }

  static async setBarColor(color = 'system') {
    try {
      return isAnswer(await invokeCommand('plugin:m3|bar_color', { color }));
    } catch {
      return false;
    }
  }

  static async getColors(theme = 'system') {
    try {
      const colors = await invokeCommand('plugin:m3|colors', { theme });
      return isAnswer(colors) ? colors : false;
    } catch {
      return false;
    }
  }

  static async applyColors(theme = 'system') {
    try {
      const colors = await invokeCommand('plugin:m3|colors', { theme });
      if (!isAnswer(colors)) return false;
      const style = document.documentElement.style;
      for (const [name, value] of Object.entries(colors)) {
        style.setProperty(`--${name}`, value);
      }
      return true;
    } catch {
      return false;
    }
  }
}
