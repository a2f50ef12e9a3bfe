// The support workspace: the user's tickets, one conversation with its reply
// box, and the report form with its diagnostic preview and screenshots.
// Everything the backend or the user's files supply is shown as text.
import { callBackend } from '../../backend.js';
import { el, localTime, messageOf } from '../../dom.js';

export const REFRESH_MS = 30000;
export const SUBJECT_MAX = 160;
export const TEXT_MAX = 2000;
export const REPLY_MAX = 8000;
export const MAX_SCREENSHOTS = 5;
export const SCREENSHOT_MAX_BYTES = 10485760;
const SCREENSHOT_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
export const SCREENSHOT_ERROR = 'Choose at most five PNG, JPEG or WebP screenshots, each at most 10 MB.';

function uuid() {
  return crypto.randomUUID();
}

// Base64 of a file's bytes.
async function fileBase64(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// The screenshot choice is refused whole when it breaks a limit.
export function screenshotsAcceptable(files) {
  if (files.length > MAX_SCREENSHOTS) return false;
  return files.every((f) => SCREENSHOT_TYPES.includes(f.type) && f.size <= SCREENSHOT_MAX_BYTES);
}

export class SupportWorkspace {
  constructor(section, backend) {
    this.section = section;
    this.backend = backend;
    const q = (id) => section.querySelector(`#${id}`);
    this.el = {
      signin: q('support-signin'), body: q('support-body'), refresh: q('support-refresh'),
      tickets: q('support-tickets'), ticketsError: q('support-tickets-error'),
      conv: q('support-conversation'), head: q('support-conv-head'), openFull: q('support-open-full'),
      discord: q('support-open-discord'), destination: q('support-destination'),
      closeToggle: q('support-close-toggle'), messages: q('support-messages'),
      replyForm: q('support-reply-form'), reply: q('support-reply'), convStatus: q('support-conv-status'),
      form: q('support-report-form'), subject: q('support-subject'), category: q('support-category'),
      text: q('support-text'), diagnostics: q('support-diagnostics'), preview: q('support-preview'),
      previewHint: q('support-preview-hint'), previewJson: q('support-preview-json'),
      screenshots: q('support-screenshots'), thumbs: q('support-thumbs'), submit: q('support-submit'),
      reportStatus: q('support-report-status'),
    };
    this.ticket = null;
    this.replyRequestId = uuid();
    this.resetReport();
    this.unread = 0;

    this.el.refresh.addEventListener('click', () => this.refreshTickets());
    this.el.openFull.addEventListener('click', () => this.openSite(`/support/${encodeURIComponent(this.ticket.reference)}`));
    this.el.discord.addEventListener('click', () => {
      if (this.ticket && this.ticket.discord_url) {
        callBackend(this.backend, 'OpenExternal', this.ticket.discord_url).catch((err) => {
          this.el.convStatus.textContent = messageOf(err);
        });
      }
    });
    this.el.closeToggle.addEventListener('click', () => this.toggleClosed());
    this.el.replyForm.addEventListener('submit', (e) => {
      e.preventDefault();
      this.sendReply();
    });
    this.el.preview.addEventListener('click', () => this.collectPreview());
    this.el.screenshots.addEventListener('change', () => this.chooseScreenshots([...this.el.screenshots.files]));
    this.el.form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.submitReport();
    });
  }

  signedOut() {
    const none = !this.backend;
    this.el.signin.classList.toggle('hide', !none);
    this.el.body.classList.toggle('hide', none);
    return none;
  }

  openSite(target) {
    callBackend(this.backend, 'OpenWithHandoff', target).catch((err) => {
      this.el.convStatus.textContent = messageOf(err);
    });
  }

  async refreshTickets() {
    if (this.signedOut()) return;
    let reply;
    try {
      reply = await callBackend(this.backend, 'GetSupportTickets');
    } catch (err) {
      this.el.ticketsError.textContent = messageOf(err);
      return;
    }
    this.el.ticketsError.textContent = '';
    const data = (reply && reply.tickets && Array.isArray(reply.tickets.data)) ? reply.tickets.data : [];
    const list = this.el.tickets;
    list.replaceChildren();
    if (!data.length) list.append(el('li', { className: 'support-none', text: 'No tickets yet.' }));
    for (const t of data) {
      const item = el('li', {
        className: 'support-ticket', text: `${t.unread ? '● ' : ''}${t.reference} · ${t.subject} · ${t.status}`,
      });
      item.dataset.reference = String(t.reference);
      item.tabIndex = 0;
      item.addEventListener('click', () => this.openTicket(String(t.reference)));
      list.append(item);
    }
    this.unread = data.filter((t) => t.unread).length;
    const badge = document.getElementById('supportBadge');
    if (badge) {
      badge.textContent = String(this.unread);
      badge.classList.toggle('hide', this.unread === 0);
    }
  }

  async openTicket(reference) {
    let t;
    try {
      t = await callBackend(this.backend, 'GetSupportTicket', reference);
    } catch (err) {
      this.el.conv.classList.remove('hide');
      this.el.convStatus.textContent = messageOf(err);
      return;
    }
    t.reference = t.reference || reference;
    this.ticket = t;
    this.drawTicket();
  }

  drawTicket() {
    const t = this.ticket;
    const e = this.el;
    e.conv.classList.remove('hide');
    e.convStatus.textContent = '';
    e.head.textContent = `${t.reference} · ${t.subject}`;
    e.discord.classList.toggle('hide', !t.discord_url);
    e.destination.replaceChildren();
    if (t.destination) {
      const go = el('button', { text: `Continue in ${t.destination}`, attrs: { type: 'button' } });
      go.addEventListener('click', () => this.openTicket(String(t.destination)));
      e.destination.append(go);
    }
    const closed = t.status === 'closed';
    const merged = t.status === 'merged';
    e.closeToggle.classList.toggle('hide', merged);
    e.closeToggle.textContent = closed ? 'Reopen ticket' : 'Close ticket';
    e.replyForm.classList.toggle('hide', closed || merged);
    e.messages.replaceChildren();
    for (const m of Array.isArray(t.messages) ? t.messages : []) {
      let meta = `${m.author_name} · ${localTime(m.created_at)}`;
      if (m.internal) meta += ' · staff note';
      if (m.edited_at) meta += ' · edited';
      e.messages.append(el('li', { className: 'support-message' },
        el('div', { className: 'support-meta', text: meta }),
        el('div', { className: 'support-text', text: m.deleted_at ? '[Message deleted]' : (m.body ?? '') })));
    }
    for (const a of Array.isArray(t.attachments) ? t.attachments : []) {
      const size = a.expired_at ? 'expired' : `${Math.ceil((Number(a.bytes) || 0) / 1024)} KB`;
      const item = el('li', { className: 'support-attachment' }, el('span', { text: `${a.name} · ${size}` }));
      if (!a.expired_at) {
        const get = el('button', { text: 'Download securely', attrs: { type: 'button' } });
        get.addEventListener('click', () => {
          this.openSite(`/support/${encodeURIComponent(t.reference)}/attachments/${encodeURIComponent(a.id)}`);
        });
        item.append(get);
      }
      e.messages.append(item);
    }
  }

  async toggleClosed() {
    const t = this.ticket;
    if (!t) return;
    try {
      await callBackend(this.backend, 'SetSupportTicketClosed', t.reference, t.status !== 'closed');
    } catch (err) {
      this.el.convStatus.textContent = messageOf(err);
      return;
    }
    await this.openTicket(t.reference);
    this.refreshTickets();
  }

  async sendReply() {
    const body = this.el.reply.value;
    if (!body.trim() || body.length > REPLY_MAX || !this.ticket) return;
    try {
      await callBackend(this.backend, 'ReplySupportTicket', this.ticket.reference, body, this.replyRequestId);
    } catch (err) {
      this.el.convStatus.textContent = messageOf(err);
      return;
    }
    this.replyRequestId = uuid();
    this.el.reply.value = '';
    await this.openTicket(this.ticket.reference);
  }

  // A new report starts with fresh ids and nothing uploaded.
  resetReport() {
    this.report = { requestId: uuid(), reference: '', screenshots: [], previewed: false };
    const e = this.el;
    e.form.reset();
    e.previewJson.value = '';
    e.previewJson.classList.add('hide');
    e.previewHint.textContent = '';
    e.thumbs.replaceChildren();
  }

  async collectPreview() {
    this.el.previewHint.textContent = 'Collecting diagnostics…';
    try {
      const record = await callBackend(this.backend, 'PreviewSupportReport');
      this.el.previewJson.value = JSON.stringify(record, null, 2);
      this.el.previewJson.classList.remove('hide');
      this.report.previewed = true;
      this.el.previewHint.textContent = 'Review the diagnostic preview before sending.';
    } catch (err) {
      this.el.previewHint.textContent = messageOf(err);
    }
  }

  chooseScreenshots(files) {
    const e = this.el;
    if (!screenshotsAcceptable(files)) {
      e.reportStatus.textContent = SCREENSHOT_ERROR;
      e.screenshots.value = '';
      return;
    }
    e.reportStatus.textContent = '';
    for (const s of this.report.screenshots) if (s.url) URL.revokeObjectURL(s.url);
    this.report.screenshots = files.map((file) => ({ file, uploadId: uuid(), uploaded: false, url: '' }));
    e.thumbs.replaceChildren();
    for (const s of this.report.screenshots) {
      s.url = URL.createObjectURL(s.file);
      const img = el('img', { attrs: { src: s.url, alt: s.file.name } });
      img.style.maxWidth = '160px';
      img.style.maxHeight = '100px';
      e.thumbs.append(img);
    }
  }

  async submitReport() {
    const e = this.el;
    const r = this.report;
    const subject = e.subject.value.trim();
    const note = e.text.value.trim();
    if (!subject || !note || subject.length > SUBJECT_MAX || note.length > TEXT_MAX) return;
    try {
      if (!r.reference) {
        let record = {};
        if (e.diagnostics.checked) {
          if (!r.previewed) {
            e.reportStatus.textContent = 'Collect and review the diagnostic preview first.';
            return;
          }
          try {
            record = JSON.parse(e.previewJson.value);
          } catch (err) {
            e.reportStatus.textContent = `The diagnostic preview is not valid JSON: ${messageOf(err)}`;
            return;
          }
          if (!record || typeof record !== 'object' || Array.isArray(record)) {
            e.reportStatus.textContent = 'The diagnostic preview is not valid JSON: not an object';
            return;
          }
        }
        Object.assign(record, { request_id: r.requestId, subject, category: e.category.value, note });
        r.reference = await callBackend(this.backend, 'SubmitSupportReport', record);
      }
      e.reportStatus.textContent = `Ticket ${r.reference} created. Uploading selected screenshots…`;
      for (const s of r.screenshots) {
        if (s.uploaded) continue;
        const data = await fileBase64(s.file);
        await callBackend(this.backend, 'UploadSupportScreenshot', r.reference, data, s.uploadId);
        s.uploaded = true;
      }
    } catch (err) {
      let text = messageOf(err) || 'The report could not be sent.';
      if (r.reference) text += ` Ticket ${r.reference} is already saved. Retry to finish the uploads.`;
      e.reportStatus.textContent = text;
      return;
    }
    const reference = r.reference;
    for (const s of r.screenshots) if (s.url) URL.revokeObjectURL(s.url);
    this.resetReport();
    e.reportStatus.textContent =
      `Ticket ${reference} is ready. Staff can reply here or in your linked Discord conversation.`;
    await this.openTicket(reference);
    this.refreshTickets();
  }
}

let workspace = null;

// Loader of the view: runs on every visit, so entering the view refreshes
// the list; a 30 s refresh keeps the side bar's badge current while the
// dashboard is shown.
export default function load(backend, life) {
  const section = document.querySelector('section.view[data-view="support"]');
  if (!section) return null;
  if (!workspace) workspace = new SupportWorkspace(section, backend);
  life.whileDashboard(REFRESH_MS, () => workspace.refreshTickets());
  workspace.refreshTickets();
  return workspace;
}
