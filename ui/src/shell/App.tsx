export function App() {
  return (
    <div class="app-shell" data-testid="app-shell">
      <h1>TOLVANDREKSA</h1>
    </div>
  );
}
