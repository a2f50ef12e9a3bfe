// Keeps the page's application-icon images on the season of the local date:
// every <img data-morvi-app-icon> and the page icon <link id='morviAppIcon'>
// point at assets/icons/<season>.png. Needs nothing but the DOM, so it works
// in a plain browser as well as in the launcher.

const ICON_DIR = 'assets/icons/';
const REFRESH_MS = 30000;

// 'default' (January to August), 'halloween' (September to the day before
// the third Monday of November) or 'winter' (from then to December).
export function appIconSeason(date = new Date()) {
  const month = date.getMonth();
  if (month < 8) return 'default';
  if (month === 11) return 'winter';
  if (month === 10) {
    const firstWeekday = new Date(date.getFullYear(), 10, 1).getDay();
    const thirdMonday = 15 + ((1 - firstWeekday + 7) % 7);
    if (date.getDate() >= thirdMonday) return 'winter';
  }
  return 'halloween';
}

function pointAt(el, attr, want, base) {
  const have = el.getAttribute(attr);
  if (have === want) return;
  if (have && base) {
    try {
      if (new URL(have, base).href === new URL(want, base).href) return;
    } catch {
      // An address that does not parse is replaced.
    }
  }
  el.setAttribute(attr, want);
}

// Points every application-icon image and the page icon of `doc` (the
// document, or a fragment not yet in it) at the current season's icon;
// elements that already show it are left alone.
export function refreshAppIcons(doc = globalThis.document, date = new Date()) {
  if (!doc) return;
  const want = ICON_DIR + appIconSeason(date) + '.png';
  const base = doc.baseURI;
  for (const img of doc.querySelectorAll('img[data-morvi-app-icon]')) pointAt(img, 'src', want, base);
  const link = doc.getElementById('morviAppIcon');
  if (link) pointAt(link, 'href', want, base);
}

let running = null;

// Refreshes at once, then every 30 seconds, when the window gains focus and
// when the page's visibility changes; the timer ends when the page is
// hidden for unloading. Returns the function that stops the whole clock.
export function startAppIconClock(win = globalThis.window) {
  if (running) return running;
  const doc = win.document;
  const refresh = () => refreshAppIcons(doc);
  refresh();
  const timer = win.setInterval(refresh, REFRESH_MS);
  win.addEventListener('focus', refresh);
  doc.addEventListener('visibilitychange', refresh);
  const endTimer = () => win.clearInterval(timer);
  win.addEventListener('pagehide', endTimer, { once: true });
  const stop = () => {
    endTimer();
    win.removeEventListener('pagehide', endTimer);
    win.removeEventListener('focus', refresh);
    doc.removeEventListener('visibilitychange', refresh);
    running = null;
  };
  running = stop;
  return stop;
}
