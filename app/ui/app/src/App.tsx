import { useEffect, useState } from "react";
import { api, SERVER_GONE, TOKEN_REFUSED, type Settings } from "./api";
import { Chat } from "./components/Chat";
import type { ComposerState } from "./components/Composer";
import { AccountScreen } from "./components/AccountScreen";
import { LaunchScreen } from "./components/LaunchScreen";
import { BrainScreen } from "./components/BrainScreen";
import { BugReportScreen } from "./components/BugReportScreen";
import { ConnectScreen } from "./components/ConnectScreen";
import { FeaturesScreen } from "./components/FeaturesScreen";
import { PluginsScreen } from "./components/PluginsScreen";
import { ProvidersScreen } from "./components/ProvidersScreen";
import { RunnerScreen } from "./components/RunnerScreen";
import { Workspace } from "./components/Workspace";
import { SettingsScreen } from "./components/SettingsScreen";
import { Sidebar } from "./components/Sidebar";
import { useConfig } from "./config";
import { chatListWatch, KEPT_CHATS, type DroppedChat } from "./chatlimit";
import { CHATS_CHANGED, onEvent, SETTINGS_SAVED } from "./events";
import { chosen, markChosen } from "./prefs";
import { useRoute } from "./router";
import { applyTheme, themeChoice } from "./theme";

const COMPOSER_KEY = "velunorComposer";

// The composer's choices stay in this browser, with the default model they were made under: a
// default saved later wins over a model picked before it.
export type KeptComposer = ComposerState & { defaultModel?: string };

export function loadComposer(): KeptComposer | null {
  try {
    const v = JSON.parse(localStorage.getItem(COMPOSER_KEY) ?? "null");
    if (v && typeof v.model === "string")
      return {
        model: v.model, provider: v.provider, webSearch: v.webSearch === true, think: v.think ?? "", automation: v.automation === true,
        download: v.download === true,
        defaultModel: typeof v.defaultModel === "string" ? v.defaultModel : undefined,
      };
  } catch {
    // nothing kept
  }
  return null;
}

// The composer at start: the kept choice while the saved default is the one it was made under.
export function startingComposer(kept: KeptComposer | null, s: Pick<Settings, "SelectedModel" | "WebSearchEnabled">): KeptComposer {
  if (kept && kept.model && kept.defaultModel === s.SelectedModel) return kept;
  const base = kept ?? { model: "", webSearch: s.WebSearchEnabled, think: "" as const };
  if (!s.SelectedModel) return { ...base, model: kept?.model ?? "", defaultModel: s.SelectedModel };
  return { ...base, model: s.SelectedModel, provider: undefined, download: false, defaultModel: s.SelectedModel };
}

function keep(s: KeptComposer) {
  try {
    localStorage.setItem(COMPOSER_KEY, JSON.stringify(s));
  } catch {
    // private mode: the choice lasts for this page
  }
}

const NARROW = "(max-width: 760px)";
const narrowNow = () => typeof matchMedia === "function" && matchMedia(NARROW).matches;

export function App() {
  const route = useRoute();
  const [tokenRefused, setTokenRefused] = useState(false);
  const [serverGone, setServerGone] = useState(false);
  const [composer, setComposer] = useState<KeptComposer>(() => loadComposer() ?? { model: "", webSearch: false, think: "" });
  const [narrow, setNarrow] = useState(narrowNow);
  const [sidebarOpen, setSidebarOpen] = useState(() => !narrowNow());
  const config = useConfig();

  useEffect(() => onEvent(TOKEN_REFUSED, () => setTokenRefused(true)), []);
  useEffect(() => onEvent(SERVER_GONE, () => setServerGone(true)), []);
  // Whichever screen is open, a chat the store let go for a new one is named.
  const [dropped, setDropped] = useState<DroppedChat[]>([]);
  useEffect(() => {
    const look = () => api.chats().then((list) => {
      const gone = chatListWatch.next(list);
      if (gone.length) setDropped(gone);
    }, () => {});
    look();
    return onEvent(CHATS_CHANGED, look);
  }, []);
  // Coming back to the tab asks the program whether it is still there.
  useEffect(() => {
    const ask = () => {
      if (document.visibilityState === "hidden") return;
      api.settings().then(() => setServerGone(false), () => {});
    };
    window.addEventListener("focus", ask);
    document.addEventListener("visibilitychange", ask);
    return () => {
      window.removeEventListener("focus", ask);
      document.removeEventListener("visibilitychange", ask);
    };
  }, []);
  useEffect(() => {
    api.settings().then(
      (s) => {
        setServerGone(false);
        setComposer((c) => {
          const next = startingComposer(c.model ? c : null, s);
          keep(next);
          return next;
        });
        if (!narrowNow() && chosen("Sidebar")) setSidebarOpen(s.SidebarOpen);
      },
      () => {},
    );
  }, []);
  // A default model saved in the settings becomes the composer's model at once.
  useEffect(() => onEvent(SETTINGS_SAVED, (e) => {
    const s = (e as CustomEvent<Settings>).detail;
    setComposer((c) => {
      if (!s || s.SelectedModel === c.defaultModel) return c;
      const next = s.SelectedModel ? { ...c, model: s.SelectedModel, provider: undefined, download: false, defaultModel: s.SelectedModel } : { ...c, defaultModel: "" };
      keep(next);
      return next;
    });
  }), []);

  useEffect(() => {
    const choice = themeChoice(config?.themeMode);
    applyTheme(choice);
    if (choice !== "system" || typeof matchMedia !== "function") return;
    const q = matchMedia("(prefers-color-scheme: dark)");
    const follow = () => applyTheme("system");
    q.addEventListener?.("change", follow);
    return () => q.removeEventListener?.("change", follow);
  }, [config?.themeMode]);

  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const q = matchMedia(NARROW);
    const change = () => {
      setNarrow(q.matches);
      // Narrow windows start with the sidebar put away; wide ones show it unless it was hidden.
      setSidebarOpen(!q.matches && (!chosen("Sidebar") || sidebarWanted));
    };
    q.addEventListener?.("change", change);
    return () => q.removeEventListener?.("change", change);
  }, []);
  // A narrow window's sidebar covers the page: opening anything puts it away.
  useEffect(() => {
    if (narrowNow()) setSidebarOpen(false);
  }, [route]);

  const toggleSidebar = (open: boolean) => {
    setSidebarOpen(open);
    if (narrow) return;
    sidebarWanted = open;
    markChosen("Sidebar", true);
    api.settings().then((s) => (s.SidebarOpen === open ? s : api.saveSettings({ ...s, SidebarOpen: open })), () => {}).catch(() => {});
  };

  const changeComposer = (s: ComposerState) => {
    const next = { ...s, defaultModel: composer.defaultModel };
    setComposer(next);
    keep(next);
  };

  const chatId = route.name === "chat" ? route.id : route.name === "home" ? "new" : undefined;
  return (
    <div className={`app${sidebarOpen ? " sidebar-open" : ""}${narrow ? " narrow" : ""}`}>
      {sidebarOpen && <Sidebar currentId={chatId} onHide={() => toggleSidebar(false)} />}
      {sidebarOpen && narrow && <div className="scrim" onClick={() => setSidebarOpen(false)} />}
      <main>
        {!sidebarOpen && (
          <div className="topbar">
            <button onClick={() => toggleSidebar(true)} aria-label="Show the sidebar" title="Show the sidebar" data-testid="show-sidebar">☰</button>
          </div>
        )}
        {serverGone && (
          <div className="notice error banner" data-testid="server-gone">
            <div><strong>Velunor AI stopped or was restarted</strong>, so this page cannot reach it any more. Anything you typed stays in the message field.</div>
            <div className="hint">Once it runs again, <SignInAgain /></div>
          </div>
        )}
        {dropped.length > 0 && (
          <div className="notice info banner" data-testid="chat-dropped" role="status">
            <span>
              {dropped.length === 1 ? <>The chat “{dropped[0].title}” was removed</> : <>The chats {dropped.map((d) => `“${d.title}”`).join(", ")} were removed</>}
              {" "}to make room for the new one: Velunor AI keeps only the {KEPT_CHATS} newest chats.
            </span>
            {" "}<button onClick={() => setDropped([])} data-testid="chat-dropped-dismiss">OK</button>
          </div>
        )}
        {tokenRefused && !serverGone && (
          <div className="notice error banner" data-testid="token-refused">
            Velunor AI no longer accepts this page's sign-in, most likely because it was restarted. <SignInAgain />
          </div>
        )}
        {chatId !== undefined && <Chat id={chatId} composer={composer} onComposer={changeComposer} />}
        {route.name === "settings" && <SettingsScreen />}
        {route.name === "account" && <AccountScreen />}
        {route.name === "launch" && <LaunchScreen />}
        {route.name === "workspace" && <Workspace />}
        {route.name === "providers" && <ProvidersScreen />}
        {route.name === "runner" && <RunnerScreen />}
        {route.name === "brain" && <BrainScreen />}
        {route.name === "phone" && <ConnectScreen />}
        {route.name === "bug-report" && <BugReportScreen />}
        {route.name === "plugins" && <PluginsScreen />}
        {route.name === "features" && <FeaturesScreen />}
      </main>
    </div>
  );
}

// Where this program's sign-in link is: the sign-in left its path in a cookie.
export function uiLinkPath(cookies = document.cookie): string | null {
  const m = /(?:^|;\s*)ui_link=([^;]*)/.exec(cookies);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1].replace(/^"|"$/g, "")) || null;
  } catch {
    return null;
  }
}

const shellQuote = (s: string) => `'${s.replace(/'/g, "'\\''")}'`;

function SignInAgain() {
  const path = uiLinkPath();
  if (!path)
    return (
      <>
        open it from its sign-in link: the file <code>ui-link</code> in its data folder (usually <code>~/.local/share/Velunor AI/ui-link</code>); in a
        terminal: <code className="allow-context-menu">xdg-open "$(cat ~/.local/share/Velunor\ AI/ui-link)"</code>
      </>
    );
  return (
    <>
      open it from its sign-in link in the file <code className="allow-context-menu">{path}</code>; in a terminal:{" "}
      <code className="allow-context-menu">xdg-open "$(cat {shellQuote(path)})"</code>
    </>
  );
}

// What the user last asked of the wide sidebar in this page.
let sidebarWanted = true;
