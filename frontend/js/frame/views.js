// Opening dashboard views: the side bar's active entry, the view's loader
// (from the view manifest), the remembered last tab, and each view's life
// cycle.
//
// A view's loader (the default export of js/views/{name}/index.js) runs as
// load(backend, life) when the view is first shown, or on every visit for a
// view that reloads. `life` belongs to that run of the loader:
//   life.every(ms, fn)           fn() every ms while the view is shown
//   life.whileDashboard(ms, fn)  fn() every ms while the dashboard pane is
//                                shown, for what the side bar shows of the view
//   life.frames(fn)              fn(time) on every animation frame while shown
//   life.on(event, cb)           "shown", "hidden" (also when the pane changes
//                                or the window is hidden), "left" (another
//                                view was opened)
//   life.beforeLeave(fn)         fn() answers false, or a promise of false,
//                                to keep the view open (unsaved edits)
//   life.shown                   whether the view is on screen now
// A view is shown while it is the open view, the dashboard pane is shown and
// the window is not hidden. The loader runs while the view is shown, so
// "shown" first fires on the next return. A tick whose promise is still
// pending skips the ticks after it until it settles. Each registration
// answers a function that ends it. When the loader runs again, or
// loadedViews forgets the view, everything the previous run registered ends.
import { callBackend } from '../backend.js';
import { el } from '../dom.js';
import { NOT_IN_THIS_VERSION, VIEW_MANIFEST, viewEntry } from '../views/manifest.js';
import { backend } from './context.js';
import { currentPane, onPaneChange } from './panes.js';

// The view whose section is active.
let openName = null;
// View name to the life of its loader's latest run.
const runs = new Map();

function dashboardOnScreen() {
  return currentPane() === 'dashboard' && document.visibilityState !== 'hidden';
}

function report(name, what, err) {
  console.error(`[view] ${name}: ${what} failed`, err);
}

// A repeated call that runs while its condition holds.
class Ticker {
  constructor(name, ms, fn, whileDashboard) {
    this.name = name;
    this.ms = ms;
    this.fn = fn;
    this.whileDashboard = whileDashboard;
    this.timer = null;
    this.busy = false;
  }

  set(on) {
    if (on && this.timer === null) {
      this.timer = setInterval(() => this.tick(), this.ms);
    } else if (!on && this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }

  tick() {
    if (this.busy) return;
    let result;
    try {
      result = this.fn();
    } catch (err) {
      report(this.name, 'a poll', err);
      return;
    }
    if (result && typeof result.then === 'function') {
      this.busy = true;
      Promise.resolve(result)
        .catch((err) => report(this.name, 'a poll', err))
        .finally(() => {
          this.busy = false;
        });
    }
  }
}

// A render loop that runs while the view is shown; a frame that throws ends
// it.
class FrameLoop {
  constructor(name, fn) {
    this.name = name;
    this.fn = fn;
    this.id = null;
    this.failed = false;
  }

  set(on) {
    if (on && this.id === null && !this.failed) {
      const step = (time) => {
        this.id = requestAnimationFrame(step);
        try {
          this.fn(time);
        } catch (err) {
          report(this.name, 'a frame', err);
          this.failed = true;
          this.set(false);
        }
      };
      this.id = requestAnimationFrame(step);
    } else if (!on && this.id !== null) {
      cancelAnimationFrame(this.id);
      this.id = null;
    }
  }
}

class ViewLife {
  constructor(name) {
    this.name = name;
    this.ended = false;
    this.tickers = new Set();
    this.loops = new Set();
    this.guards = new Set();
    this.listeners = { shown: new Set(), hidden: new Set(), left: new Set() };
    this.wasShown = this.shown;
  }

  get shown() {
    return !this.ended && openName === this.name && dashboardOnScreen();
  }

  every(ms, fn) {
    return this.addTicker(new Ticker(this.name, ms, fn, false));
  }

  whileDashboard(ms, fn) {
    return this.addTicker(new Ticker(this.name, ms, fn, true));
  }

  frames(fn) {
    const loop = new FrameLoop(this.name, fn);
    return this.register(this.loops, loop, () => loop.set(this.shown), () => loop.set(false));
  }

  on(event, cb) {
    const set = this.listeners[event];
    if (!set) throw new Error(`no view event ${event}`);
    return this.register(set, cb);
  }

  beforeLeave(fn) {
    return this.register(this.guards, fn);
  }

  addTicker(ticker) {
    return this.register(this.tickers, ticker, () => ticker.set(this.tickerOn(ticker)), () => ticker.set(false));
  }

  register(set, item, start = () => {}, stop = () => {}) {
    if (this.ended) return () => {};
    set.add(item);
    start();
    return () => {
      if (set.delete(item)) stop();
    };
  }

  tickerOn(ticker) {
    return !this.ended && (ticker.whileDashboard ? dashboardOnScreen() : this.shown);
  }

  // Starts and stops what depends on the view being shown, and says when
  // that changed.
  sync() {
    if (this.ended) return;
    const shown = this.shown;
    for (const ticker of this.tickers) ticker.set(this.tickerOn(ticker));
    for (const loop of this.loops) loop.set(shown);
    if (shown === this.wasShown) return;
    this.wasShown = shown;
    this.emit(shown ? 'shown' : 'hidden');
  }

  emit(event) {
    for (const cb of [...this.listeners[event]]) {
      try {
        cb();
      } catch (err) {
        report(this.name, `the ${event} hook`, err);
      }
    }
  }

  // The answers of the leave guards: true, false or a promise of either. A
  // guard that throws lets the view go.
  askLeave() {
    return [...this.guards].map((guard) => {
      try {
        return guard();
      } catch (err) {
        report(this.name, 'a leave guard', err);
        return true;
      }
    });
  }

  end() {
    this.ended = true;
    for (const ticker of this.tickers) ticker.set(false);
    for (const loop of this.loops) loop.set(false);
    this.tickers.clear();
    this.loops.clear();
    this.guards.clear();
    for (const set of Object.values(this.listeners)) set.clear();
  }
}

function endRun(name) {
  runs.get(name)?.end();
  runs.delete(name);
}

// The names of the views whose loader has run. Forgetting a view ends what
// its loader started, and the next visit runs the loader again.
class LoadedViews extends Set {
  delete(name) {
    endRun(name);
    return super.delete(name);
  }

  clear() {
    for (const name of [...runs.keys()]) endRun(name);
    super.clear();
  }
}

export const loadedViews = new LoadedViews();

// View name to loader, from the manifest; each loader imports the view's
// module and runs its default export with the backend and the view's life.
export const viewLoaders = {};
for (const view of VIEW_MANIFEST) {
  if (!view.load) continue;
  viewLoaders[view.name] = async (life) => {
    const mod = await view.load();
    if (typeof mod.default !== 'function') throw new Error(`the ${view.name} view has no loader`);
    return mod.default(backend, life);
  };
}

function syncAll() {
  for (const life of runs.values()) life.sync();
}

onPaneChange(syncAll);
document.addEventListener('visibilitychange', syncAll);

// Every view that is not in this version says so under its heading.
export function markUnbuiltViews(root = document) {
  for (const view of VIEW_MANIFEST) {
    if (view.built) continue;
    const section = root.querySelector(`section.view[data-view="${CSS.escape(view.name)}"]`);
    if (!section || section.querySelector('.view-unbuilt')) continue;
    const line = el('p', { className: 'view-unbuilt', text: NOT_IN_THIS_VERSION });
    const head = section.querySelector('.page-head');
    if (head) head.after(line);
    else section.append(line);
  }
}

// Brings the views into the page when one is first needed (set by the boot).
let needViews = () => {};

export function onViewsNeeded(fn) {
  needViews = fn;
}

function sectionOf(name) {
  needViews();
  return document.querySelector(`section.view[data-view="${CSS.escape(name)}"]`);
}

function openView(name, section) {
  document.querySelectorAll('.sidebar .item, .nav .item, section.view').forEach((item) => {
    item.classList.remove('active');
  });
  document.querySelectorAll(`.sidebar .item[data-view="${CSS.escape(name)}"]`).forEach((item) => {
    item.classList.add('active');
  });
  document.querySelectorAll('.nav-folder').forEach((folder) => {
    const holds = !!folder.querySelector(`.nav-nested [data-view="${CSS.escape(name)}"]`);
    const toggle = folder.querySelector('.nav-folder-toggle');
    if (toggle) toggle.classList.toggle('active', holds);
    if (holds) {
      folder.classList.add('open');
      if (toggle) toggle.setAttribute('aria-expanded', 'true');
    }
  });
  section.classList.add('active');
  const main = document.querySelector('main.main');
  if (main) main.scrollTop = 0;

  const previous = openName;
  openName = name;
  if (previous !== name && runs.has(previous)) {
    const left = runs.get(previous);
    left.sync();
    left.emit('left');
  }

  const loader = viewLoaders[name];
  const reload = viewEntry(name)?.reload === true;
  if (loader && (reload || !loadedViews.has(name))) runLoader(name, loader);
  else runs.get(name)?.sync();
  callBackend(backend, 'SetLastTab', name).catch(() => {});
}

function runLoader(name, loader) {
  endRun(name);
  loadedViews.add(name);
  const life = new ViewLife(name);
  runs.set(name, life);
  Promise.resolve()
    .then(() => loader(life))
    .catch((err) => console.error(`[view] ${name} failed to load`, err));
}

// Runs a view's loader without opening the view, when it has not run yet:
// for a view whose side-bar entry shows something from the dashboard's start.
export function startView(name) {
  const loader = viewLoaders[name];
  if (loader && !loadedViews.has(name) && sectionOf(name)) runLoader(name, loader);
}

// While the open view's leave guards are asked, no other view opens.
let asking = false;

// Opens a view, once the open one lets it go. Answers a promise of whether
// the view was opened; without a guard that waits, the view is open when
// showView returns.
export function showView(name) {
  const section = sectionOf(name);
  if (!section || asking) return Promise.resolve(false);
  const answers = name !== openName && runs.has(openName) ? runs.get(openName).askLeave() : [];
  if (!answers.some((a) => a && typeof a.then === 'function')) {
    if (answers.includes(false)) return Promise.resolve(false);
    openView(name, section);
    return Promise.resolve(true);
  }
  asking = true;
  return Promise.all(answers.map((a) => Promise.resolve(a).catch(() => true)))
    .then((list) => {
      if (list.includes(false)) return false;
      openView(name, section);
      return true;
    })
    .finally(() => {
      asking = false;
    });
}

// Whether the open view lets the page go elsewhere (sign-out): asks its
// leave guards.
export async function mayLeaveOpenView() {
  if (asking || !runs.has(openName)) return !asking;
  asking = true;
  try {
    const list = await Promise.all(runs.get(openName).askLeave().map((a) => Promise.resolve(a).catch(() => true)));
    return !list.includes(false);
  } finally {
    asking = false;
  }
}
