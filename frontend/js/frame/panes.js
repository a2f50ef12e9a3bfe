// The three top-level panes: "updating", "login" and "dashboard".

export function setPane(name) {
  document.body.dataset.pane = name;
  if (name === 'dashboard') {
    const main = document.querySelector('main.main');
    if (main) main.scrollTop = 0;
  }
}

export function currentPane() {
  return document.body.dataset.pane;
}
