// Entry of the loader page. Neither routine is awaited: the platform address
// is asked for at once, whatever the insets are doing.
import { applySafeAreaInsets, redirectToPlatform } from './loader.js';

// The phone/tablet module imports the bridge back from this entry.
export { invokeCommand } from './bridge.js';

applySafeAreaInsets();
redirectToPlatform();
