import { mount } from 'svelte';
import './app.css';
import Root from './Root.svelte';

// "/panel" always shows the panel controller, whatever the window.
mount(Root, { target: document.getElementById('app')!, props: { label: 'panel' } });
