// The panels of an open book, in tab order. A panel is a module whose default export is
//   { id, title, mount(root, { app, workspace }), open?(book), show?(params), canLeave?(),
//     hide?() (another panel is shown), close?(), onBookEvent?('changed' | 'outline-changed' | 'restored') }
// 'restored': a backup replaced the whole workspace, so a panel reads its data again.
// A new panel joins the book by being imported and listed here.
import chapters from './chapters.js';
import workshop from './workshop.js';
import characters from './characters.js';
import outlineTree from './outline-tree.js';
import chat from './chat.js';
import safety from './safety.js';
import exporting from './export.js';
import terminal from './terminal.js';

export const bookPanels = [chapters, workshop, characters, outlineTree, chat, terminal, safety, exporting];
