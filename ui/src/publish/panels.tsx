// Settings panels of this subsystem.
export { HostingPanel } from './HostingPanel';
