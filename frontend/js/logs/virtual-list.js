// A scrolling list of fixed-height rows that keeps only the visible rows (and
// a few around them) in the document, so a log of any length costs the page
// a screenful of elements.
import { el } from '../dom.js';

export const ROW_HEIGHT = 20;
const OVERSCAN = 10;
const PIN_SLACK = 4;

export class VirtualList {
  // `viewport` is a scrolling element; `renderRow(item, rowElement)` fills a
  // row (as text).
  constructor(viewport, renderRow) {
    this.viewport = viewport;
    this.renderRow = renderRow;
    this.items = [];
    this.autoScroll = true;
    this.pinned = true;
    this.spacer = el('div', { className: 'vlist-spacer' });
    this.spacer.style.position = 'relative';
    viewport.replaceChildren(this.spacer);
    this.rows = [];
    this.first = 0;
    this.frame = 0;
    viewport.addEventListener('scroll', () => {
      this.pinned = this.atBottom();
      this.schedule();
    });
  }

  atBottom() {
    const v = this.viewport;
    return v.scrollHeight - v.scrollTop - v.clientHeight <= PIN_SLACK;
  }

  setItems(items) {
    this.items = items;
    this.schedule();
  }

  // Call after items were added to (or removed from) the array given.
  changed() {
    this.schedule();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  draw() {
    const v = this.viewport;
    const total = this.items.length;
    this.spacer.style.height = `${total * ROW_HEIGHT}px`;
    if (this.autoScroll && this.pinned) v.scrollTop = v.scrollHeight;
    const height = v.clientHeight || ROW_HEIGHT * 30;
    const first = Math.max(0, Math.floor(v.scrollTop / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(total, Math.ceil((v.scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
    const count = Math.max(0, last - first);
    while (this.rows.length < count) {
      const row = el('div', { className: 'vlist-row' });
      row.style.position = 'absolute';
      row.style.left = '0';
      row.style.right = '0';
      row.style.height = `${ROW_HEIGHT}px`;
      this.spacer.append(row);
      this.rows.push(row);
    }
    while (this.rows.length > count) this.rows.pop().remove();
    for (let i = 0; i < count; i += 1) {
      const row = this.rows[i];
      row.style.top = `${(first + i) * ROW_HEIGHT}px`;
      this.renderRow(this.items[first + i], row);
    }
    this.first = first;
  }
}
