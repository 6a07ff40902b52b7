// Placeholder until the embed page lands.
const app = document.getElementById('app');
if (app) app.textContent = 'Lumi';
