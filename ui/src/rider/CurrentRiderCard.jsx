// The current rider card comes with the current-rider work.
export default function CurrentRiderCard() {
  return null;
}
