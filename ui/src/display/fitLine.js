/**
 * Fits a one-line text into its box: the font shrinks, down to `smallest` times its
 * style-sheet size, and what still does not fit is left to the style sheet's ellipsis.
 * The line keeps its height, so that nothing around it moves.
 */
export function fitLine(line, smallest) {
  line.style.fontSize = '';
  line.style.lineHeight = '';
  if (line.scrollWidth <= line.clientWidth) return;
  const { fontSize, height } = getComputedStyle(line);
  const full = parseFloat(fontSize);
  const least = Math.ceil(full * smallest);
  line.style.lineHeight = height;
  // Text width follows the font size closely, not exactly: a few 1 px steps finish it.
  let size = Math.max(least, Math.floor((full * line.clientWidth) / line.scrollWidth));
  line.style.fontSize = `${size}px`;
  while (size > least && line.scrollWidth > line.clientWidth) {
    size -= 1;
    line.style.fontSize = `${size}px`;
  }
}
