// The reflector's line states and their 150 ms LEDs come with the line-reflector work.
// `hit(node, timeTicks)` is called for every accepted pulse.

const ignore = () => {};

export function useLineReflector(formatTicks) {
  return { lines: null, hit: ignore };
}
