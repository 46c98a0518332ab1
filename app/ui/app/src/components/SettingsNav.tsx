import { navigate } from "../router";

// The settings screens, one tab each.
const TABS: [string, string][] = [
  ["/settings", "General"],
  ["/providers", "Providers"],
  ["/plugins", "Plugins"],
  ["/features", "Features"],
];

export function SettingsNav({ current }: { current: string }) {
  return (
    <nav className="tabs settings-nav" aria-label="Settings" data-testid="settings-nav">
      {TABS.map(([path, label]) => (
        <a key={path} href={path} className={path === current ? "current" : undefined} aria-current={path === current ? "page" : undefined}
          onClick={(e) => { e.preventDefault(); navigate(path); }}>
          {label}
        </a>
      ))}
    </nav>
  );
}
