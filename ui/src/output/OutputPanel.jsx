// The display-panel output form comes with the panel-output work.
export default function OutputPanel() {
  return null;
}
