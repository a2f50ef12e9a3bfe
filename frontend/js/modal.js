// The generic overlay dialog and its two page-wide helpers.

export function openModal(id) {
  const title = document.getElementById('modalTitle');
  if (title) title.textContent = `Edit Varbit ${id}`;
  document.getElementById('overlay')?.classList.add('open');
}

export function closeModal() {
  document.getElementById('overlay')?.classList.remove('open');
}

export function wireModal() {
  window.openModal = openModal;
  window.closeModal = closeModal;
  const overlay = document.getElementById('overlay');
  if (!overlay || overlay.dataset.wired === 'true') return;
  overlay.dataset.wired = 'true';
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) closeModal();
  });
  overlay.querySelectorAll('[data-modal-close]').forEach((btn) => {
    btn.addEventListener('click', closeModal);
  });
}
