// The news view: the backend's published articles as cards, with covers
// served by the launcher's local image handler. Every text from the backend
// goes in as text, never as markup.
import { callBackend } from '../../backend.js';
import { el, svg } from '../../dom.js';

// The drawing shown where an article has no cover.
function placeholder(id) {
  const gid = `ng${id}`;
  return svg('svg', { viewBox: '0 0 320 180', preserveAspectRatio: 'xMidYMid slice', 'aria-hidden': 'true' },
    svg('defs', {}, svg('linearGradient', { id: gid, x1: 0, y1: 0, x2: 1, y2: 1 },
      svg('stop', { offset: '0', 'stop-color': '#1e3a5f' }),
      svg('stop', { offset: '1', 'stop-color': '#2fa84c' }))),
    svg('rect', { width: 320, height: 180, fill: `url(#${gid})` }));
}

function isoDate(text) {
  if (!text) return '';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? '' : d.toISOString().slice(0, 10);
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

export function renderNewsCard(article, openUrl) {
  const thumb = el('div', { className: 'news-thumb' });
  const cover = text(article.cover_image_url);
  if (cover.trim() !== '') {
    const img = el('img', { className: 'news-cover', attrs: { alt: '' } });
    img.src = cover;
    thumb.append(img);
  } else {
    thumb.append(placeholder(Number.isFinite(article.id) ? article.id : 0));
  }

  const meta = el('div', { className: 'news-meta' });
  const tags = Array.isArray(article.tags) ? article.tags : [];
  if (tags.length > 0) {
    const tag = text(tags[0]);
    meta.append(el('span', { className: `pill ${tag === 'patch' ? 'warn' : 'ok'}`, text: tag }));
  }
  meta.append(el('span', { text: isoDate(text(article.published_at)) }));

  const more = el('button', {
    className: 'btn btn-ghost btn-sm',
    text: 'Read more \u2192',
    attrs: { type: 'button' },
    dataset: { newsUrl: text(article.url) },
  });
  more.addEventListener('click', () => openUrl(more.dataset.newsUrl));

  return el('article', { className: 'news-card' },
    thumb,
    meta,
    el('h4', { className: 'news-title', text: text(article.title) }),
    el('p', { className: 'news-excerpt', text: text(article.excerpt) }),
    more);
}

function line(className, content) {
  return el('div', { className, text: content });
}

// Loads the news into the view's grid. `forget` clears the view's loaded
// mark so that Retry runs the loader again.
export async function loadNewsView(backend, { forget } = {}) {
  const grid = document.querySelector('section.view[data-view="news"] .news-grid');
  if (!grid) return;
  grid.replaceChildren(line('news-status', 'Loading latest updates…'));
  let news;
  try {
    news = await callBackend(backend, 'GetNews');
  } catch (err) {
    const status = line('news-status', "Couldn't reach the server. ");
    const retry = el('a', { text: 'Retry', attrs: { id: 'newsRetry', href: '#' } });
    retry.addEventListener('click', (e) => {
      e.preventDefault();
      forget?.();
      loadNewsView(backend, { forget });
    });
    status.append(retry);
    grid.replaceChildren(status);
    return;
  }
  if (!Array.isArray(news) || news.length === 0) {
    grid.replaceChildren(line('news-status', 'No updates published yet.'));
    return;
  }
  const open = (url) => {
    callBackend(backend, 'OpenExternal', url).catch(() => {});
  };
  grid.replaceChildren(...news.map((a) => renderNewsCard(a || {}, open)));
}

export default loadNewsView;
