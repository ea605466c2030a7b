// The line reflector card comes with the line-reflector work.
export default function LineReflector() {
  return null;
}
