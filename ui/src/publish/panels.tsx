// Settings panels of this subsystem.
export { HostingPanel } from './HostingPanel';
export { ThemePanel } from './ThemePanel';
