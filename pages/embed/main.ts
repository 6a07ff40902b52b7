// The embed page "/embed/lumi/": the jellyfish alone, driven by its query and by window messages.
import { mount } from 'svelte';
import '../app/app.css';
import EmbedPage from './EmbedPage.svelte';

const TITLE = '汐灵 lumi Canvas';
const VIEWPORT = 'width=device-width, initial-scale=1';

document.title = TITLE;
let viewport = document.querySelector<HTMLMetaElement>('meta[name="viewport"]');
if (!viewport) {
  viewport = document.createElement('meta');
  viewport.name = 'viewport';
  document.head.append(viewport);
}
viewport.content = VIEWPORT;

mount(EmbedPage, { target: document.body });
