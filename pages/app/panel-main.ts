import { mount } from 'svelte';
import './app.css';
import Root from './Root.svelte';
import { reportPageErrors } from '../host-api';

reportPageErrors();

// "/panel" always shows the panel controller, whatever the window.
mount(Root, { target: document.getElementById('app')!, props: { label: 'panel' } });
