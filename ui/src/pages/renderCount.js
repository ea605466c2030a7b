// The main page's commits are behaviour (the panel frames are built after each one), so
// the page keeps a count that a profiler or the CPU benchmark can read from outside.

/** Adds one to the named count on the page's window. */
export function countRender(name, target = globalThis) {
  const counts = target.valdrinRenderCounts ?? (target.valdrinRenderCounts = {});
  counts[name] = (counts[name] ?? 0) + 1;
}
