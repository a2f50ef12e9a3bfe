// The three top-level panes: "updating", "login" and "dashboard".

const watchers = [];

// Runs `cb(name)` after every pane change.
export function onPaneChange(cb) {
  watchers.push(cb);
}

export function setPane(name) {
  document.body.dataset.pane = name;
  if (name === 'dashboard') {
    const main = document.querySelector('main.main');
    if (main) main.scrollTop = 0;
  }
  for (const cb of watchers) cb(name);
}

export function currentPane() {
  return document.body.dataset.pane;
}
