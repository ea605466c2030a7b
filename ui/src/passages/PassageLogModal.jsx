// The passage log dialog comes with the passage-log work.
export default function PassageLogModal() {
  return null;
}
