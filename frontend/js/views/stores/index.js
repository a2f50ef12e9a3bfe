// The store editor: the live shops, paged and searchable, and the selected
// shop's header and stock drawn as players see it in the game, each slot
// edited in place and the whole shop saved at once against the revision it
// was read at. Every text from the backend is shown as text.
import { callBackend, getNativeBackend } from '../../backend.js';
import { el, messageOf } from '../../dom.js';
import {
  applySlot, clampNonNegative, digitsOnly, floorOf, pageCount, PER_PAGE, restockOf, sellBackEntry, shown, slotChanged,
} from './rules.js';

export const SEARCH_DELAY_MS = 250;
export const UNAVAILABLE = 'The desktop backend is not available (mock mode): live shops are edited in the launcher.';
export const STALE_ADVICE = 'Live shop configuration changed first. Reload, review, and save again.';
const STORES_PAGE = '/admin/stores';

const HEADER_FIELDS = ['name', 'npcId', 'currency', 'canBuyFromPlayer', 'canSellToPlayer', 'restockIntervalSeconds'];
const emptyHeader = () => ({ name: '', npcId: 0, currency: 'COINS', canBuyFromPlayer: false, canSellToPlayer: false,
  restockIntervalSeconds: 10 });
const copy = (v) => JSON.parse(JSON.stringify(v));
const bySlotPosition = (a, b) => (a.position ?? 0) - (b.position ?? 0);

function field(label, input, hint) {
  const box = el('label', { className: 'store-field' }, el('span', { className: 'store-label', text: label }), input);
  if (hint) box.append(el('span', { className: 'store-hint', text: hint }));
  return box;
}

function textInput(id, value, maxLength) {
  const input = el('input', { attrs: { type: 'text', maxlength: maxLength, id } });
  input.value = String(value ?? '');
  return input;
}

export class StoresView {
  // options: available (the desktop backend is there), dialogs { confirm },
  // later(fn, ms) answering a cancel function.
  constructor(section, backend, options = {}) {
    this.section = section;
    this.backend = backend;
    this.available = options.available !== false;
    this.dialogs = options.dialogs || window;
    this.later = options.later || ((fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    });
    this.state = {
      search: '', page: 1, total: 0, list: [], selectedId: null, detail: null, enums: null,
      header: emptyHeader(), initialHeader: emptyHeader(), items: [], initialItems: [], itemsDirty: false,
    };
    this.editing = null; // { index (null: a new slot) }
    this.lookupSerial = 0;
    this.saving = false;
    this.cancelSearch = null;
    this.q = (id) => section.querySelector(`#${id}`);
  }

  open() {
    if (!this.available) {
      this.q('stores-list')?.replaceChildren(el('div', { className: 'store-empty', text: UNAVAILABLE }));
      return Promise.resolve();
    }
    this.q('stores-web')?.addEventListener('click', (e) => {
      e.preventDefault();
      callBackend(this.backend, 'OpenWithHandoff', STORES_PAGE).catch(() => {});
    });
    this.q('stores-search')?.addEventListener('input', (e) => this.searchTyped(e.target.value));
    this.q('stores-prev')?.addEventListener('click', () => this.goToPage(this.state.page - 1));
    this.q('stores-next')?.addEventListener('click', () => this.goToPage(this.state.page + 1));
    return this.loadList();
  }

  searchTyped(text) {
    this.cancelSearch?.();
    this.cancelSearch = this.later(() => {
      this.cancelSearch = null;
      this.state.search = String(text).trim();
      this.state.page = 1;
      this.loadList();
    }, SEARCH_DELAY_MS);
  }

  goToPage(page) {
    if (page < 1 || page > pageCount(this.state.total) || page === this.state.page) return Promise.resolve();
    this.state.page = page;
    return this.loadList();
  }

  get dirty() {
    const { header, initialHeader, itemsDirty } = this.state;
    return itemsDirty || HEADER_FIELDS.some((k) => header[k] !== initialHeader[k]);
  }

  async loadList() {
    const list = this.q('stores-list');
    list?.replaceChildren(el('div', { className: 'store-empty', text: 'Loading live shops…' }));
    let reply;
    try {
      reply = await callBackend(this.backend, 'StoresList', this.state.search, this.state.page, PER_PAGE);
    } catch (err) {
      list?.replaceChildren(el('div', { className: 'store-error', text: `Couldn't load live shops: ${messageOf(err)}` }));
      return;
    }
    this.state.total = Number.isFinite(reply?.total) ? reply.total : 0;
    this.state.list = Array.isArray(reply?.stores) ? reply.stores : [];
    this.renderList();
  }

  renderList() {
    const { list, page, total, search, selectedId } = this.state;
    const box = this.q('stores-list');
    if (box) {
      if (!list.length) box.replaceChildren(el('div', { className: 'store-empty', text: 'No matches.' }));
      else box.replaceChildren(...list.map((s) => this.listRow(s, s.id === selectedId)));
    }
    const pages = pageCount(total);
    const label = this.q('stores-page');
    if (label) label.textContent = `page ${page}/${pages} (${total})`;
    const prev = this.q('stores-prev');
    const next = this.q('stores-next');
    if (prev) prev.disabled = page <= 1;
    if (next) next.disabled = page >= pages;
    const status = this.q('stores-search-status');
    if (status) status.textContent = search ? `"${search}"` : 'live';
  }

  listRow(store, selected) {
    const name = String(store.name ?? '');
    const count = Number(store.itemCount) || 0;
    const meta = [el('span', { className: 'store-currency', text: String(store.currency ?? '') }),
      el('span', { text: `NPC ${store.npcId}` }),
      el('span', { text: `${count} ${count === 1 ? 'item' : 'items'}` })];
    if (store.canSellToPlayer) meta.push(el('span', { className: 'store-sells', text: 'sells' }));
    if (store.canBuyFromPlayer) meta.push(el('span', { className: 'store-buys', text: 'buys' }));
    const metaLine = el('div', { className: 'store-meta' });
    meta.forEach((part, i) => {
      if (i) metaLine.append(' · ');
      metaLine.append(part);
    });
    const row = el('button', { className: `store-row${selected ? ' selected' : ''}`, attrs: { type: 'button' },
      dataset: { id: store.id } },
    el('div', { className: 'store-row-head' },
      el('span', { className: 'store-row-name', text: name, attrs: { title: name } }),
      el('span', { className: 'store-row-id', text: `#${store.id}` })),
    metaLine);
    row.addEventListener('click', () => this.openStore(store.id));
    return row;
  }

  markSelected() {
    this.section.querySelectorAll('.store-row').forEach((row) => {
      row.classList.toggle('selected', Number(row.dataset.id) === this.state.selectedId);
    });
  }

  // Opens a shop (a row, or "Reload"), once a dirty edit may go.
  async openStore(id) {
    if (this.dirty && this.dialogs.confirm('Discard unsaved live-shop changes?') !== true) return false;
    this.state.selectedId = id;
    this.markSelected();
    const detail = this.q('stores-detail');
    detail?.replaceChildren(el('div', { className: 'store-empty', text: 'Reading the gameserver…' }));
    let store;
    try {
      store = await callBackend(this.backend, 'StoresGet', id);
    } catch (err) {
      detail?.replaceChildren(el('div', { className: 'store-error', text: `Couldn't load: ${messageOf(err)}` }));
      return true;
    }
    this.take(store);
    this.setStatus('');
    if (!this.state.enums) {
      try {
        this.state.enums = await callBackend(this.backend, 'StoresEnums');
      } catch {
        this.state.enums = { currencies: [store.currency] };
      }
    }
    this.renderDetail();
    return true;
  }

  // Takes a shop as stored: the header, its copy and both slot lists.
  take(store) {
    this.state.detail = store;
    const header = {};
    for (const k of HEADER_FIELDS) header[k] = store[k];
    if (!header.restockIntervalSeconds) header.restockIntervalSeconds = 10;
    this.state.header = header;
    this.state.initialHeader = { ...header };
    const items = Array.isArray(store.items) ? store.items : [];
    this.state.items = copy(items);
    this.state.initialItems = copy(items);
    this.state.itemsDirty = false;
    this.editing = null;
  }

  renderDetail() {
    const { detail, header } = this.state;
    const box = this.q('stores-detail');
    if (!box || !detail) return;
    const revision = String(detail.revision ?? '');
    this.saveButton = el('button', { className: 'btn btn-primary btn-sm', text: 'Save live', attrs: { type: 'button' } });
    this.revertButton = el('button', { className: 'btn btn-sm', text: 'Revert', attrs: { type: 'button' } });
    const reload = el('button', { className: 'btn btn-sm', text: 'Reload', attrs: { type: 'button' } });
    this.saveButton.id = 'stores-save';
    this.revertButton.id = 'stores-revert';
    reload.id = 'stores-reload';
    this.saveButton.addEventListener('click', () => this.save());
    this.revertButton.addEventListener('click', () => this.revert());
    reload.addEventListener('click', () => this.openStore(detail.id));
    this.titleNode = el('span', { className: 'store-title', text: header.name });
    this.statusNode = this.statusNode || el('div', { className: 'store-status', attrs: { role: 'status' } });
    this.statusNode.id = 'stores-status';
    const head = el('div', { className: 'store-head' },
      el('span', { className: 'store-row-id', text: `#${detail.id}` }),
      el('span', { className: 'pill ok', text: 'LIVE' }), this.titleNode,
      el('span', { className: 'store-revision', text: `revision ${revision.slice(0, 12)}`, attrs: { title: revision } }),
      this.saveButton, this.revertButton, reload);
    box.replaceChildren(head, this.statusNode,
      el('div', { className: 'store-warning', text: 'This edits the running world and its canonical MySQL catalog. '
        + 'A stale revision is rejected instead of overwriting newer catalog changes.' }),
      this.headerFields(), this.shopPanel());
    this.syncButtons();
  }

  headerFields() {
    const { header, enums } = this.state;
    const name = textInput('stores-name', header.name, 80);
    const restock = textInput('stores-restock', header.restockIntervalSeconds, 4);
    const npc = textInput('stores-npc', header.npcId, 5);
    const currencies = Array.isArray(enums?.currencies) && enums.currencies.length ? enums.currencies : [header.currency];
    const currency = el('select', { attrs: { id: 'stores-currency' } },
      ...currencies.map((c) => el('option', { text: String(c), attrs: { value: String(c) } })));
    currency.value = header.currency;
    const sells = el('input', { attrs: { type: 'checkbox', id: 'stores-sells' } });
    const buys = el('input', { attrs: { type: 'checkbox', id: 'stores-buys' } });
    sells.checked = header.canSellToPlayer === true;
    buys.checked = header.canBuyFromPlayer === true;
    const read = () => {
      for (const input of [restock, npc]) {
        const digits = digitsOnly(input.value);
        if (digits !== input.value) input.value = digits;
      }
      const h = this.state.header;
      h.name = name.value.trim();
      h.npcId = clampNonNegative(npc.value === '' ? 0 : npc.value);
      h.currency = currency.value;
      h.canSellToPlayer = sells.checked;
      h.canBuyFromPlayer = buys.checked;
      h.restockIntervalSeconds = restockOf(restock.value);
      if (this.titleNode) this.titleNode.textContent = h.name;
      if (this.shopTitle) this.shopTitle.textContent = h.name || 'Shop';
      this.syncButtons();
    };
    for (const input of [name, restock, npc]) input.addEventListener('input', read);
    for (const input of [currency, sells, buys]) input.addEventListener('change', read);
    return el('div', { className: 'store-fields' },
      field('Name', name, 'The in-game shop title.'),
      field('Restock interval', restock, 'Seconds per item moved back toward configured stock (1–3600).'),
      field('NPC ID', npc, 'NPC associated with this shop (0 if none).'),
      field('Currency', currency, 'What players pay and receive.'),
      el('div', { className: 'store-field' }, el('span', { className: 'store-label', text: 'Player trading' }),
        el('label', {}, sells, ' Players can buy from this shop'),
        el('label', {}, buys, ' Players can sell to this shop')));
  }

  shopPanel() {
    const { items, initialItems, header } = this.state;
    items.sort(bySlotPosition);
    this.shopTitle = el('div', { className: 'store-shop-title', text: header.name || 'Shop' });
    const grid = el('div', { className: 'store-grid', attrs: { id: 'stores-grid' } });
    items.forEach((slot, index) => {
      const icon = el('img', { className: 'store-icon', attrs: { alt: '', width: 32, height: 32,
        src: `/_morvi/item-icons/${encodeURIComponent(slot.itemId)}.png` } });
      icon.addEventListener('error', () => icon.classList.add('hide'));
      const cell = el('button', { className: `store-slot${slotChanged(slot, initialItems) ? ' changed' : ''}`,
        attrs: { type: 'button' }, dataset: { index } }, icon,
      el('span', { className: 'store-slot-name', text: slot.itemName || `Item #${slot.itemId}` }),
      el('span', { className: 'store-slot-line', text: `live ${shown(slot.currentAmount)} / target ${shown(slot.amount)}` }),
      el('span', { className: 'store-slot-line',
        text: `player pays ${shown(slot.sellPrice)} · shop pays ${shown(slot.buyPrice)}` }));
      cell.addEventListener('click', () => this.editSlot(index));
      grid.append(cell);
    });
    const add = el('button', { className: 'store-slot store-add', text: '+ Add', attrs: { type: 'button', id: 'stores-add' } });
    add.addEventListener('click', () => this.editSlot(null));
    grid.append(add);
    this.editor = el('div', { className: 'store-editor', attrs: { id: 'stores-editor' } });
    if (this.editing) this.renderEditor();
    return el('div', { className: 'store-shop' }, this.shopTitle,
      el('div', { className: 'store-hint', text: 'Click a slot to edit; duplicates preserve their positions.' }),
      grid, this.editor);
  }

  editSlot(index) {
    this.editing = { index };
    this.renderEditor();
  }

  renderEditor() {
    const { items, header } = this.state;
    const index = this.editing.index;
    const old = index === null ? null : items[index];
    const slot = old || { position: items.length, itemId: 0, itemName: '', amount: 1, sellPrice: 0, buyPrice: 0 };
    const itemId = textInput('stores-slot-item', slot.itemId, 5);
    const nameLine = el('div', { className: 'store-hint', text: slot.itemName || '', attrs: { id: 'stores-slot-name' } });
    const amount = textInput('stores-slot-amount', slot.amount, 10);
    const sell = textInput('stores-slot-sell', slot.sellPrice, 10);
    const back = textInput('stores-slot-buy', slot.buyPrice, 11);
    itemId.addEventListener('input', () => {
      itemId.value = digitsOnly(itemId.value);
      this.lookUp(itemId.value, nameLine);
    });
    for (const input of [amount, sell]) input.addEventListener('input', () => { input.value = digitsOnly(input.value); });
    back.addEventListener('input', () => { back.value = sellBackEntry(back.value); });
    const apply = el('button', { className: 'btn btn-primary btn-sm', text: old ? 'Apply to slot' : 'Add to shop',
      attrs: { type: 'button', id: 'stores-slot-apply' } });
    apply.addEventListener('click', () => this.applyEditor(old, { itemId: itemId.value, name: nameLine.textContent,
      amount: amount.value, sellPrice: sell.value, buyPrice: back.value }));
    const close = el('button', { className: 'btn btn-sm', text: 'Close', attrs: { type: 'button' } });
    close.addEventListener('click', () => {
      this.editing = null;
      this.editor.replaceChildren();
    });
    const buttons = [apply];
    if (old) {
      const remove = el('button', { className: 'btn btn-danger btn-sm', text: 'Remove',
        attrs: { type: 'button', id: 'stores-slot-remove' } });
      remove.addEventListener('click', () => this.removeSlot(index));
      buttons.push(remove);
    }
    buttons.push(close);
    const max = slot.maximumAllowedBuyPrice ?? slot.sellPrice;
    this.editor.replaceChildren(
      el('div', { className: 'section-title', text: old ? `Edit slot #${slot.position}` : 'Add item' }),
      el('div', { className: 'store-fields' },
        el('label', { className: 'store-field' }, el('span', { className: 'store-label', text: 'Item ID' }), itemId, nameLine),
        field('Configured stock target', amount, `Live stock is ${shown(slot.currentAmount)} and moves toward this target every `
          + `${header.restockIntervalSeconds}s.`),
        field('Player purchase price', sell, `Player pays the shop. Current minimum: ${shown(floorOf(slot))}.`),
        field('Player sell-back price', back, `Shop pays the player. Current maximum: ${shown(max)}; -1 disables payout.`)),
      el('div', { className: 'store-actions' }, ...buttons));
  }

  // The name beneath the item id. Each lookup is numbered: only the answer
  // to the newest one is shown.
  async lookUp(digits, line) {
    const serial = ++this.lookupSerial;
    if (digits === '') {
      line.textContent = '';
      return;
    }
    let name = '';
    try {
      const item = await callBackend(this.backend, 'StoresItemDefinition', Number(digits));
      name = item && typeof item.name === 'string' ? item.name : '';
    } catch {
      name = '';
    }
    if (serial === this.lookupSerial) line.textContent = name;
  }

  applyEditor(old, entry) {
    const result = applySlot(old, this.state.items.length, entry);
    if (result.error) {
      this.setStatus(result.error, 'err');
      return false;
    }
    if (old) this.state.items[this.editing.index] = result.slot;
    else this.state.items.push(result.slot);
    this.state.itemsDirty = true;
    this.editing = null;
    this.renderDetail();
    return true;
  }

  removeSlot(index) {
    this.state.items.splice(index, 1);
    this.state.items.forEach((slot, i) => {
      slot.position = i;
    });
    this.state.itemsDirty = true;
    this.editing = null;
    this.renderDetail();
  }

  revert() {
    this.state.header = { ...this.state.initialHeader };
    this.state.items = copy(this.state.initialItems);
    this.state.itemsDirty = false;
    this.editing = null;
    this.renderDetail();
  }

  setStatus(text, style = '') {
    if (!this.statusNode) return;
    this.statusNode.textContent = text;
    this.statusNode.className = `store-status${style ? ` ${style}` : ''}`;
  }

  syncButtons() {
    const dirty = this.dirty;
    if (this.saveButton) this.saveButton.disabled = !dirty || this.saving;
    if (this.revertButton) this.revertButton.disabled = !dirty;
  }

  async save() {
    const { selectedId, detail, header, items } = this.state;
    if (selectedId === null || !detail || !this.dirty || this.saving) return;
    if (!header.name) {
      this.setStatus('A shop name is required.', 'err');
      return;
    }
    if (this.dialogs.confirm(`Apply these changes to live shop #${selectedId}?`) !== true) return;
    this.saving = true;
    this.syncButtons();
    this.setStatus('Applying on the game thread…');
    const payload = {
      expectedRevision: detail.revision,
      name: header.name, npcId: header.npcId, currency: header.currency, canBuyFromPlayer: header.canBuyFromPlayer,
      canSellToPlayer: header.canSellToPlayer, restockIntervalSeconds: header.restockIntervalSeconds,
      items: items.map((slot, i) => ({ position: i, itemId: Number(slot.itemId), amount: Number(slot.amount),
        buyPrice: Number(slot.buyPrice), sellPrice: Number(slot.sellPrice) })),
    };
    let result;
    try {
      result = await callBackend(this.backend, 'StoresSave', selectedId, payload);
    } catch (err) {
      const message = messageOf(err);
      const stale = message.includes('shop_revision_changed') || message.includes('shop_configuration_changed');
      this.setStatus(stale ? STALE_ADVICE : `Save failed: ${message}`, 'err');
      this.saving = false;
      this.syncButtons();
      return;
    }
    this.saving = false;
    this.take(result.fresh);
    this.renderDetail();
    this.setStatus(result.liveMessage || 'Applied to the live gameserver.', 'ok');
    await this.loadList();
  }

  attach(life) {
    life.on('left', () => {
      this.cancelSearch?.();
      this.cancelSearch = null;
    });
  }
}

export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="stores"]');
  if (!section) return null;
  const view = new StoresView(section, backend, { available: getNativeBackend() !== null });
  view.attach(life);
  view.open();
  return view;
}
