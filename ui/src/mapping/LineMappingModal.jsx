// The line mapping dialog comes with the line-mapping work.
export default function LineMappingModal() {
  return null;
}
