// The views of the window, in the order of the top bar. A view is a module whose default export is
//   { id, title, nav (shown in the top bar), mount(root, app), show?(params), canLeave?(), hide?() }
// Only the shelf is loaded at start; the others are listed with `module` and fetched the first
// time they are shown, which keeps the first paint of the shelf quick. A new view joins the
// window by being listed here; panels of an open book go to panels.js.
import library from './library.js';

export const views = [
  library,
  { id: 'stats', title: '写作统计', nav: true, module: () => import('./stats.js') },
  { id: 'book', title: '书籍', nav: false, module: () => import('./book.js') },
  { id: 'worldgen', title: '世界观生成', nav: true, module: () => import('./worldgen.js') },
];
