import { useEffect, useState } from "react";
import { api, TOKEN_REFUSED } from "./api";
import { Chat } from "./components/Chat";
import type { ComposerState } from "./components/Composer";
import { AccountScreen } from "./components/AccountScreen";
import { LaunchScreen } from "./components/LaunchScreen";
import { BrainScreen } from "./components/BrainScreen";
import { BugReportScreen } from "./components/BugReportScreen";
import { ConnectScreen } from "./components/ConnectScreen";
import { ProvidersScreen } from "./components/ProvidersScreen";
import { RunnerScreen } from "./components/RunnerScreen";
import { Workspace } from "./components/Workspace";
import { SettingsScreen } from "./components/SettingsScreen";
import { Sidebar } from "./components/Sidebar";
import { onEvent } from "./events";
import { useRoute } from "./router";

const COMPOSER_KEY = "velunorComposer";

// The composer's choices stay in this browser; the saved default model starts them.
function loadComposer(): ComposerState | null {
  try {
    const v = JSON.parse(localStorage.getItem(COMPOSER_KEY) ?? "null");
    if (v && typeof v.model === "string") return { model: v.model, provider: v.provider, webSearch: v.webSearch === true, think: v.think ?? "", automation: v.automation === true };
  } catch {
    // nothing kept
  }
  return null;
}

export function App() {
  const route = useRoute();
  const [tokenRefused, setTokenRefused] = useState(false);
  const [composer, setComposer] = useState<ComposerState>(() => loadComposer() ?? { model: "", webSearch: false, think: "" });

  useEffect(() => onEvent(TOKEN_REFUSED, () => setTokenRefused(true)), []);
  useEffect(() => {
    if (loadComposer()) return;
    api.settings().then(
      (s) => setComposer((c) => (c.model ? c : { ...c, model: s.SelectedModel, webSearch: s.WebSearchEnabled })),
      () => {},
    );
  }, []);
  const changeComposer = (s: ComposerState) => {
    setComposer(s);
    try {
      localStorage.setItem(COMPOSER_KEY, JSON.stringify(s));
    } catch {
      // private mode: the choice lasts for this page
    }
  };

  const chatId = route.name === "chat" ? route.id : route.name === "home" ? "new" : undefined;
  return (
    <div className="app">
      <Sidebar currentId={chatId} />
      <main>
        {tokenRefused && (
          <div className="notice error banner" data-testid="token-refused">
            Velunor AI no longer accepts this page's sign-in, most likely because it was restarted. Open the sign-in
            link again: it is in the file <code>ui-link</code> of Velunor AI's data folder.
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
      </main>
    </div>
  );
}
