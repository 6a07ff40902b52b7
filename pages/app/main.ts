import { mount } from 'svelte';
import './app.css';
import Root from './Root.svelte';
import { windowLabel } from '../shell';
import { routeError } from './routes';

const target = document.getElementById('app')!;
mount(Root, { target, props: { label: windowLabel(), error: routeError(location.pathname) } });

// Marks the first frame the page draws (read by the start-up benchmark).
requestAnimationFrame(() => performance.mark('tidewisp-first-frame'));
