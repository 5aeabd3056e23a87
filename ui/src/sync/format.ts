// How the backup and sync panels show times and sizes.

/** Local time in US English: "Tue, Mar 4, 5:05 PM". */
export function shortTime(at: string | number | Date): string {
  const d = at instanceof Date ? at : new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString('en-US', { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

/** Over 1,048,576 bytes in megabytes with one decimal, otherwise whole kilobytes (at least 1). */
export function fileSize(bytes: number): string {
  if (bytes > 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}
