// The news view: the backend's published articles as cards, with covers
// served by the launcher's local image handler. Every text from the backend
// goes in as text, never as markup.
import { callBackend } from './backend.js';

const SVG = 'http://www.w3.org/2000/svg';

function svg(name, attrs) {
  const el = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

// The drawing shown where an article has no cover.
function placeholder(id) {
  const gid = `ng${id}`;
  const root = svg('svg', { viewBox: '0 0 320 180', preserveAspectRatio: 'xMidYMid slice' });
  root.setAttribute('aria-hidden', 'true');
  const defs = svg('defs', {});
  const grad = svg('linearGradient', { id: gid, x1: 0, y1: 0, x2: 1, y2: 1 });
  grad.append(svg('stop', { offset: '0', 'stop-color': '#1e3a5f' }));
  grad.append(svg('stop', { offset: '1', 'stop-color': '#2fa84c' }));
  defs.append(grad);
  root.append(defs, svg('rect', { width: 320, height: 180, fill: `url(#${gid})` }));
  return root;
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
  const card = document.createElement('article');
  card.className = 'news-card';

  const thumb = document.createElement('div');
  thumb.className = 'news-thumb';
  const cover = text(article.cover_image_url);
  if (cover.trim() !== '') {
    const img = document.createElement('img');
    img.src = cover;
    img.alt = '';
    img.className = 'news-cover';
    thumb.append(img);
  } else {
    thumb.append(placeholder(Number.isFinite(article.id) ? article.id : 0));
  }

  const meta = document.createElement('div');
  meta.className = 'news-meta';
  const tags = Array.isArray(article.tags) ? article.tags : [];
  if (tags.length > 0) {
    const pill = document.createElement('span');
    const tag = text(tags[0]);
    pill.className = `pill ${tag === 'patch' ? 'warn' : 'ok'}`;
    pill.textContent = tag;
    meta.append(pill);
  }
  const date = document.createElement('span');
  date.textContent = isoDate(text(article.published_at));
  meta.append(date);

  const title = document.createElement('h4');
  title.className = 'news-title';
  title.textContent = text(article.title);
  const excerpt = document.createElement('p');
  excerpt.className = 'news-excerpt';
  excerpt.textContent = text(article.excerpt);

  const more = document.createElement('button');
  more.type = 'button';
  more.className = 'btn btn-ghost btn-sm';
  more.dataset.newsUrl = text(article.url);
  more.textContent = 'Read more \u2192';
  more.addEventListener('click', () => openUrl(more.dataset.newsUrl));

  card.append(thumb, meta, title, excerpt, more);
  return card;
}

function line(className, content) {
  const el = document.createElement('div');
  el.className = className;
  el.textContent = content;
  return el;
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
    const retry = document.createElement('a');
    retry.id = 'newsRetry';
    retry.href = '#';
    retry.textContent = 'Retry';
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
