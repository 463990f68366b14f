// The views of the window. A view is a module whose default export is
//   { id, title, nav (shown in the top bar), mount(root, app), show?(params), canLeave?(), hide?() }
// A new view joins the window by being imported and listed here; book panels go to panels.js.
import library from './library.js';
import book from './book.js';
import stats from './stats.js';

export const views = [library, stats, book];
