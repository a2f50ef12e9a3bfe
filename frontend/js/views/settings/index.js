// Loader of the settings view.
import { loadSettingsView } from './settings-view.js';

export default function load(backend) {
  return loadSettingsView(backend);
}
