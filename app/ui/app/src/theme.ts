// The colour theme: the configuration's "themeMode" once the user picked one, the system's
// preference until then. The configuration's default is "light", so only a pick makes it count.
import { chosen, markChosen } from "./prefs";

export type ThemeChoice = "system" | "light" | "dark";
const KEY = "velunorThemeMode";

export function themeChoice(configMode: string | undefined): ThemeChoice {
  if (configMode === "dark") return "dark";
  return chosen("Theme") ? "light" : "system";
}

export function effectiveTheme(choice: ThemeChoice, systemDark: boolean): "light" | "dark" {
  return choice === "system" ? (systemDark ? "dark" : "light") : choice;
}

export function systemPrefersDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

export function applyTheme(choice: ThemeChoice): void {
  const theme = effectiveTheme(choice, systemPrefersDark());
  document.documentElement.classList.toggle("dark", theme === "dark");
  document.documentElement.style.colorScheme = theme;
  try {
    // The index page's start-up script reads it, so a reload starts in the right colours.
    if (choice === "system") localStorage.removeItem(KEY);
    else localStorage.setItem(KEY, choice);
  } catch {
    // private mode
  }
}

// A pick of the user: "system" leaves the stored word at its default.
export function rememberThemePick(choice: ThemeChoice): string {
  markChosen("Theme", choice !== "system");
  return choice === "dark" ? "dark" : "light";
}
