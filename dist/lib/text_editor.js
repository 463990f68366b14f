// The plain-text editor for chapter text. It lays out only the lines in sight, so a key in a
// chapter of megabytes costs what it costs in a short one (a textarea lays out all of it on
// every key). It reads like a form control: `value` is the text, and setting it replaces the
// text as an edit would; `load` puts in a new text with a fresh undo history, as opening a
// chapter does, without counting as an edit.
import { EditorState } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, insertNewline } from '@codemirror/commands';

const look = EditorView.theme({
  '&': { height: '100%', background: 'transparent' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'inherit', lineHeight: 'inherit' },
  '.cm-content': { padding: '8px', caretColor: 'currentColor' },
  '.cm-line': { padding: '0' },
  '.cm-placeholder': { color: 'var(--muted, #888)' },
});

export class TextEditor {
  // onEdit runs after every change the author makes (typing, pasting, undo), never after load.
  constructor({ id, placeholder = '', label = '', onEdit = () => {} }) {
    this.onEdit = onEdit;
    this.extensions = [
      history(),
      // Enter breaks the line and nothing more: no indentation carried over, no spaces trimmed.
      keymap.of([{ key: 'Enter', run: insertNewline }, ...defaultKeymap, ...historyKeymap]),
      EditorView.lineWrapping,
      placeholderText(placeholder),
      EditorView.contentAttributes.of({ 'aria-label': label, 'aria-multiline': 'true' }),
      EditorView.updateListener.of((update) => {
        if (!update.docChanged) return;
        this.follow(update);
        if (!this.loading) this.onEdit();
      }),
      look,
    ];
    this.dom = document.createElement('div');
    if (id) this.dom.id = id;
    this.dom.className = 'text-editor';
    this.view = new EditorView({ parent: this.dom, state: this.stateOf('') });
    this.dom.editor = this;
    const self = this;
    Object.defineProperty(this.dom, 'value', { get() { return self.value; }, set(text) { self.value = text; } });
  }

  stateOf(text) {
    return EditorState.create({ doc: String(text ?? ''), extensions: this.extensions });
  }

  // Edits since the text was last read are gathered, not applied: the next read splices them
  // into that text at once. Joining a long text's lines anew, or copying it after every key,
  // would cost the page a frame each time.
  follow(update) {
    if (this.marked) this.sinceMark = this.sinceMark ? this.sinceMark.compose(update.changes) : update.changes;
    if (this.readDoc === undefined) return;
    this.unread = this.unread ? this.unread.compose(update.changes) : update.changes;
  }

  // Edits are gathered from here on (for drafts, which send only what changed).
  mark() {
    this.marked = true;
    this.sinceMark = null;
  }

  // The edits since the mark as [from, to, inserted] in the marked text's offsets, rising, and
  // a new mark; null when nothing was marked (the text loaded since).
  takeEdits() {
    if (!this.marked) return null;
    const edits = [];
    this.sinceMark?.iterChanges((fromA, toA, _fromB, _toB, inserted) => edits.push([fromA, toA, inserted.toString()]));
    this.sinceMark = null;
    return edits;
  }

  // The whole text; read once per change however often it is asked for.
  get value() {
    const doc = this.view.state.doc;
    if (doc === this.readDoc) return this.readText;
    if (this.unread && this.readDoc !== undefined && this.unread.length === this.readDoc.length && this.unread.newLength === doc.length) {
      const old = this.readText;
      const pieces = [];
      let at = 0;
      this.unread.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
        pieces.push(old.slice(at, fromA), inserted.toString());
        at = toA;
      });
      pieces.push(old.slice(at));
      this.readText = pieces.join('');
    } else {
      this.readText = doc.toString();
    }
    this.readDoc = doc;
    this.unread = null;
    return this.readText;
  }

  set value(text) {
    const doc = this.view.state.doc;
    this.view.dispatch({ changes: { from: 0, to: doc.length, insert: String(text ?? '') }, userEvent: 'input.replace' });
  }

  get length() { return this.view.state.doc.length; }

  load(text) {
    this.loading = true;
    try {
      this.view.setState(this.stateOf(text));
    } finally {
      this.loading = false;
    }
    this.readDoc = undefined;
    this.unread = null;
    this.marked = false;
    this.sinceMark = null;
  }

  focus() { this.view.focus(); }

  // Puts the caret (or a selection) at these character offsets and brings it into sight.
  select(from, to = from) {
    const end = this.view.state.doc.length;
    const clamp = (n) => Math.max(0, Math.min(end, n));
    this.view.dispatch({ selection: { anchor: clamp(from), head: clamp(to) }, scrollIntoView: true });
  }
}
