// Loader of the news view.
import { loadedViews } from '../../frame/views.js';
import { loadNewsView } from './news.js';

export default function load(backend) {
  return loadNewsView(backend, { forget: () => loadedViews.delete('news') });
}
