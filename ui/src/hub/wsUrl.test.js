import { afterEach, describe, expect, it } from 'vitest';
import { pageHubUrl, wsUrl } from './wsUrl.js';

describe('the hub address of a page', () => {
  const start = window.location.href;
  afterEach(() => window.happyDOM.setURL(start));

  it.each([
    ['http://127.0.0.1:8080/timekeeping.html', 'ws://127.0.0.1:21000/', 'ws://127.0.0.1:21000/'],
    ['http://show-laptop:8080/timekeeping.html', 'ws://show-laptop:21000/', 'ws://show-laptop:21000/'],
    ['http://192.168.1.20:41234/#/scoreboard', 'ws://192.168.1.20:21000/', 'ws://192.168.1.20:21000/'],
    ['file:///home/show/dist/timekeeping.html', 'ws://:21000/', 'ws://localhost:21000'],
  ])('served as %s: wsUrl %s, pageHubUrl %s', (address, served, page) => {
    window.happyDOM.setURL(address);
    expect([wsUrl(), pageHubUrl()]).toEqual([served, page]);
  });
});
