// The loader's two start routines: hand the window over to the platform, and
// on phones and tablets keep the card clear of the system bars.
import { invokeCommand } from './bridge.js';

// Baked in by the build, so the page still lands somewhere when the shell
// cannot answer (or the page was opened outside the shell).
export const LOADER_FALLBACK_URL = `${__TARVO_PLATFORM_ORIGIN__}/main?d=1`;

const MOBILE_MARKERS = ['Android', 'iPhone', 'iPad'];
const INSET_SIDES = ['top', 'bottom', 'left', 'right'];

export async function redirectToPlatform() {
  try {
    const reply = await invokeCommand('get_platform_url');
    // An empty or relative reply would resolve against this page and, since
    // every unknown path serves the loader again, reload it forever.
    new URL(reply);
    // replace(), not assign(): going back must never land on the loader.
    location.replace(reply);
  } catch (err) {
    console.error('Failed to get platform URL:', err);
    location.replace(LOADER_FALLBACK_URL);
  }
}

export async function applySafeAreaInsets() {
  const userAgent = navigator.userAgent;
  if (!MOBILE_MARKERS.some((marker) => userAgent.includes(marker))) return;
  try {
    // Loaded on demand so that desktop windows never fetch it.
    const { M3 } = await import('./m3.js');
    const insets = await M3.getInsets();
    if (insets === null || typeof insets !== 'object') return;
    const style = document.documentElement.style;
    for (const side of INSET_SIDES) {
      style.setProperty(`--safe-area-inset-${side}`, `${insets[side]}px`);
    }
  } catch (err) {
    console.error('Failed to get safe area insets:', err);
  }
}
