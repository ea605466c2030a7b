// The timekeeping board comes with the timekeeping-board work; until then it is empty.
export default function TimekeepingBoard({ url }) {
  return null;
}
