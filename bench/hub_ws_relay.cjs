'use strict';
// Reference relay for bench/hub_ws.py: the npm `ws` server broadcasting every text to
// every client, as a typical Node bridge does. Prints ["ready",port]; ends at the end
// of standard input.
const { WebSocketServer, WebSocket } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => {
    for (const client of wss.clients) {
      if (client.readyState === WebSocket.OPEN) client.send(data, { binary: isBinary });
    }
  });
});
wss.on('listening', () => console.log(JSON.stringify(['ready', wss.address().port])));
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
