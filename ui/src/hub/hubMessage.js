// Hub texts the main page reads: runningTime, pulse and output. Everything else,
// the page's own panelControl coming back included, is dropped.

const isObject = (v) => typeof v === 'object' && v !== null;

/** The accepted message {type, ...fields}, or null. */
export function parseHubMessage(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    console.debug('WS JSON parse error:', error);
    return null;
  }
  if (!isObject(value) || Array.isArray(value)) return null;
  const { type, payload } = value;
  if (typeof type !== 'string' || !isObject(payload)) return null;
  switch (type) {
    case 'runningTime':
      if (typeof payload.time !== 'string' || typeof payload.ticks !== 'number') return null;
      return { type, time: payload.time, ticks: payload.ticks };
    case 'pulse':
      if (typeof payload.timeTicks !== 'number' || typeof payload.node !== 'string') return null;
      return { type, timeTicks: payload.timeTicks, node: payload.node };
    case 'output':
      return { type, payload };
    default:
      return null;
  }
}
