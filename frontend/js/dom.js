// Small helpers every module of the page uses to touch the document. Text
// goes in as text: nothing here turns a string into markup, except
// fragmentFromBundle, which is only for the page's own files.

export const byId = (id) => document.getElementById(id);

// Sets the text of an element given by id or as an element; a missing
// element is skipped.
export function setText(target, text) {
  const el = typeof target === 'string' ? byId(target) : target;
  if (el) el.textContent = text == null ? '' : String(text);
}

// Shows or hides an element with the page's "hide" class.
export function show(el, on) {
  if (el) el.classList.toggle('hide', !on);
}

// A new element: el('p', { className: 'x', text: 'y', attrs: { role: 'status' } }, ...children).
// Children are elements or strings (added as text).
export function el(tag, { className = '', text, attrs = {}, dataset = {} } = {}, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  for (const [name, value] of Object.entries(dataset)) node.dataset[name] = String(value);
  for (const child of children) node.append(child);
  return node;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// A new SVG element: svg('path', { d: 'M0 0h4' }, ...children). Attributes
// are set as attributes; children are elements.
export function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  for (const child of children) node.append(child);
  return node;
}

// The message of a rejection or error as text, or ''.
export function messageOf(err) {
  if (typeof err === 'string') return err;
  return (err && typeof err.message === 'string' && err.message) || '';
}

// Text with the five characters that markup gives a meaning to escaped, for
// the rare place that must hand text to something that reads markup.
export function escapeHTML(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// Parses one of the page's own HTML files (partials and views compiled into
// the launcher) into a fragment. Never given text from outside the bundle.
export function fragmentFromBundle(html) {
  const tpl = document.createElement('template');
  // eslint-disable-next-line no-unsanitized/property -- the page's own files from the bundle
  tpl.innerHTML = html;
  return tpl.content;
}

// A time the backend sent, in the player's local form (the one form every
// view uses); '' when missing, the text itself when it is no time.
export function localTime(text) {
  if (typeof text !== 'string' || text === '') return '';
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? text : new Date(ms).toLocaleString();
}
