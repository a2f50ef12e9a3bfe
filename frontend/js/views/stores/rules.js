// The number rules of the store editor and the one rule that turns the slot
// editor's entries into a stock slot, apart from the page.

export const MAX_INT = 2147483647;
export const PER_PAGE = 50;

// Every character that is not 0-9 removed.
export const digitsOnly = (text) => String(text ?? '').replace(/[^0-9]/g, '');

// The sell-back entry as typed: trimmed; a lone minus stays; any other text
// that begins with a minus is -1; else its digits.
export function sellBackEntry(text) {
  const t = String(text ?? '').trim();
  if (t === '-') return t;
  if (t.startsWith('-')) return '-1';
  return digitsOnly(t);
}

export function clampNonNegative(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n < 0) return 0;
  if (n > MAX_INT) return MAX_INT;
  return Math.trunc(n);
}

export function clampSellBack(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  if (n < -1) return -1;
  if (n > MAX_INT) return MAX_INT;
  return Math.trunc(n);
}

// A number with the locale's digit grouping; "—" when absent.
export const shown = (value) => (value === undefined || value === null ? '—' : Number(value).toLocaleString());

export const pageCount = (total) => Math.max(1, Math.ceil((Number(total) || 0) / PER_PAGE));

// The restock interval read from its entry: empty counts as 1, held to 1..3600.
export const restockOf = (text) => {
  const digits = digitsOnly(text);
  return Math.min(3600, Math.max(1, clampNonNegative(digits === '' ? 1 : digits)));
};

// The lowest purchase price of a slot as loaded.
export const floorOf = (slot) => (slot && (slot.minimumAllowedSellPrice || slot.configuredSellFloor)) || 0;

// The slot that the editor's entries make (its keys in an order of its
// own, so an applied slot always counts as changed), or { error } when they cannot be
// applied. `old` is the slot being edited (absent for a new one), `count`
// the number of slots, `entry` the texts { itemId, name, amount, sellPrice,
// buyPrice } and the name shown beneath the id.
export function applySlot(old, count, entry) {
  const idDigits = digitsOnly(entry.itemId);
  if (idDigits === '') return { error: 'item id required' };
  const itemId = clampNonNegative(idDigits);
  const amount = clampNonNegative(digitsOnly(entry.amount) || 0);
  const sellPrice = clampNonNegative(digitsOnly(entry.sellPrice) || 0);
  const backText = sellBackEntry(entry.buyPrice);
  const buyPrice = clampSellBack(backText === '' || backText === '-' ? 0 : backText);
  const same = !!old && itemId === old.itemId;
  const slot = {
    position: old ? old.position : count,
    itemId,
    itemName: entry.name || (old && old.itemName) || '',
    amount,
    currentAmount: same ? old.currentAmount : amount,
    buyPrice,
    sellPrice,
    maximumAllowedBuyPrice: same ? (old.maximumAllowedBuyPrice ?? old.sellPrice ?? 0) : sellPrice,
    configuredSellFloor: same ? old.configuredSellFloor || 0 : 0,
    minimumAllowedSellPrice: same ? old.minimumAllowedSellPrice || 0 : 0,
  };
  const floor = same ? floorOf(old) : 0;
  if (sellPrice < floor) return { error: `player purchase price must be at least ${shown(floor)}` };
  if (buyPrice >= 0 && buyPrice > sellPrice) return { error: 'player sell-back price cannot exceed player purchase price' };
  return { slot };
}

// A slot is changed when no initial slot has its position, or its JSON text
// (keys in their order) differs from that slot's.
export function slotChanged(slot, initialItems) {
  const initial = initialItems.find((s) => (s.position ?? 0) === (slot.position ?? 0));
  return !initial || JSON.stringify(initial) !== JSON.stringify(slot);
}
