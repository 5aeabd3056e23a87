// Types of servers.mjs for the TypeScript tests (ui/src/testing); the records are plain JSON data.
export interface Certificates { dir: string; ca: string; cert: string; key: string; otherCa: string }
export interface SmtpServer { kind: 'smtp'; dir: string; host: string; port: number; security: 'starttls' | 'tls'; user: string; password: string; ca: string }
export interface DovecotServer { kind: 'dovecot'; dir: string; host: string; port: number; user: string; password: string; maildir: string; uid: number; gid: number; ca: string }
export interface HostingServer {
  kind: 'hosting'; dir: string; host: string; user: string; password: string; uid: number; gid: number;
  home: string; www: string; sshPort: number; webPort: number; webUrl: string; hostKey: string;
}
export interface AllServers { ca: string; certsDir: string; smtp: SmtpServer; smtpTls: SmtpServer; imap: DovecotServer; hosting: HostingServer }
export interface ReadMessage {
  headers: [string, string][];
  defects: string[];
  body: unknown;
}

export function freePort(): Promise<number>;
export function waitForPort(port: number, ms?: number): Promise<void>;
export function makeCertificates(names?: string[], dir?: string): Certificates;
export function startSmtp(options?: { certs?: Certificates; security?: 'starttls' | 'tls' }): Promise<SmtpServer>;
export function smtpMessages(smtp: SmtpServer): string[];
export function readMessage(path: string): ReadMessage;
export function startDovecot(options?: { certs?: Certificates }): Promise<DovecotServer>;
export function deliverMail(imap: DovecotServer, text: string): void;
export function startHosting(): Promise<HostingServer>;
export function restartSshd(host: HostingServer): Promise<HostingServer>;
export function stopServer(server: SmtpServer | DovecotServer | HostingServer | undefined): void;
export function stopServers(...servers: (SmtpServer | DovecotServer | HostingServer | undefined)[]): void;
export function startAllServers(): Promise<AllServers>;
export function stopAllServers(all: AllServers | undefined): void;
