export const greeting = "héllo — ✓";
