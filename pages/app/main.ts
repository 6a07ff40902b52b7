import { mount } from 'svelte';
import './app.css';
import Root from './Root.svelte';
import { reportPageErrors, windowLabel } from '../host-api';
import { routeError } from './routes';

// First, so that nothing the page runs into is lost to the host's log.
reportPageErrors();

const target = document.getElementById('app')!;
mount(Root, { target, props: { label: windowLabel(), error: routeError(location.pathname) } });

// Marks the first frame the page draws (read by the start-up benchmark).
requestAnimationFrame(() => performance.mark('tidewisp-first-frame'));
