// The generic overlay dialog and its two page-wide helpers.
import { byId } from '../dom.js';

export function openModal(id) {
  const title = byId('modalTitle');
  if (title) title.textContent = `Edit Varbit ${id}`;
  byId('overlay')?.classList.add('open');
}

export function closeModal() {
  byId('overlay')?.classList.remove('open');
}

export function wireModal() {
  window.openModal = openModal;
  window.closeModal = closeModal;
  const overlay = byId('overlay');
  if (!overlay || overlay.dataset.wired === 'true') return;
  overlay.dataset.wired = 'true';
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) closeModal();
  });
  overlay.querySelectorAll('[data-modal-close]').forEach((btn) => {
    btn.addEventListener('click', closeModal);
  });
}
