// Lint of the interface's modules: markup is written only from constants.
// Text from the backend, files or other processes goes in as text
// (textContent, createElement); innerHTML, outerHTML, insertAdjacentHTML
// and document.write take nothing but a literal.
import noUnsanitized from 'eslint-plugin-no-unsanitized';

export default [
  {
    files: ['frontend/js/**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { 'no-unsanitized': noUnsanitized },
    rules: {
      // The markup sinks among methods; a module named by a variable in
      // import() is not markup and stays allowed.
      'no-unsanitized/method': ['error', { defaultDisable: true }, {
        insertAdjacentHTML: { properties: [1] },
        createContextualFragment: { properties: [0] },
        setHTMLUnsafe: { properties: [0] },
        write: { objectMatches: ['document'], properties: [0] },
        writeln: { objectMatches: ['document'], properties: [0] },
      }],
      'no-unsanitized/property': 'error',
      // Elements are made through js/dom.js (el, svg), which sets text as text.
      'no-restricted-properties': ['error',
        { object: 'document', property: 'createElement', message: 'Use el() of js/dom.js.' },
        { object: 'document', property: 'createElementNS', message: 'Use svg() of js/dom.js.' }],
    },
  },
  {
    // The helper itself, and the classic guard that must run without modules.
    files: ['frontend/js/dom.js', 'frontend/js/boot-guard.js'],
    rules: { 'no-restricted-properties': 'off' },
  },
];
