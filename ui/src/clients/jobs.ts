// Clients and jobs' entry points that the shell calls; each answers "nothing to do" until clients land.

export async function checkPayments(): Promise<number> {
  return 0;
}
export async function runClientChecks(): Promise<string[]> {
  return [];
}
