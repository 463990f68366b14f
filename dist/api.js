// 与后端通信：命令调用与事件订阅，均经由外壳注入的 window.__TANDREL__。
'use strict';

const api = (() => {
  const bridge = window.__TANDREL__;
  const invoke = (cmd, args) => bridge.invoke(cmd, args || {});
  return {
    invoke,
    listen: (event, fn) => bridge.listen(event, fn),

    // 书籍
    getBooks: () => invoke('get_books'),
    createBook: (book) => invoke('create_book', { book }),
    updateBook: (id, data) => invoke('update_book', { id, data }),
    deleteBook: (id) => invoke('delete_book', { id }),
    uploadCover: (bookId, bytes) => invoke('upload_cover', { bookId, bytes }),

    // 分卷与章节
    getChapters: (bookId) => invoke('get_chapters', { bookId }),
    createVolume: (bookId, title) => invoke('create_volume', { volume: { bookId, title } }),
    updateVolume: (id, bookId, data) => invoke('update_volume', { id, bookId, data }),
    deleteVolume: (id, bookId) => invoke('delete_volume', { id, bookId }),
    createChapter: (bookId, volumeId, title) => invoke('create_chapter', { chapter: { bookId, volumeId, title } }),
    updateChapter: (id, data, bookId) => invoke('update_chapter', { id, data, bookId }),
    deleteChapter: (id, bookId) => invoke('delete_chapter', { id, bookId }),
    startWatching: (bookId) => invoke('start_watching_book', { bookId }),
    stopWatching: (bookId) => invoke('stop_watching_book', { bookId }),

    // 外壳内置命令
    ask: (message, title) => invoke('plugin:dialog|ask', { message, title, kind: 'warning', yesLabel: '删除', noLabel: '取消' }),
  };
})();
