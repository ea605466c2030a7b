// The public scoreboard comes with the scoreboard work; until then its route is empty.
export default function ScoreboardPage() {
  return null;
}
