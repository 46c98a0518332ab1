// What the chat view adds to an error line, keyed on its code: a hint, and the button that leads
// on (the screen that fixes it, or sending again).
export type Notice = { hint: string; action?: "settings" | "continue" | "retry"; screen?: string; retryLabel?: string };

// The codes of a provider's key or sign-in, whose fix is on the Providers screen.
const PROVIDER_CODES = ["openrouter", "claude", "openai", "airllm", "puter", "xai", "cloud"];

export function noticeFor(code: string | undefined): Notice | null {
  if (!code) return null;
  if (code === "tool_pass_limit") return { hint: "The tool rounds of this answer ran out.", action: "continue" };
  if (code === "offline_download_error")
    return { hint: "The model could not be downloaded. Check the connection, then try again.", action: "retry" };
  if (code === "turbo_connection_lost") return { hint: "The connection to the model was lost.", action: "retry" };
  if (code === "runner_stopped") return { hint: "", action: "retry", retryLabel: "Resend" };
  if (code === "runner_unreachable") return { hint: "", action: "retry" };
  if (code === "provider_unreachable")
    return { hint: "The provider's address is in Providers.", action: "settings", screen: "/providers" };
  if (code === "velunorconnect_unavailable")
    return { hint: "Start the bridge in Velunor Connect on your phone, then try again.", action: "retry" };
  const provider = code.replace(/_(unauthorized|usage_limit_upgrade)$/, "");
  const screen = PROVIDER_CODES.includes(provider) ? "/providers" : "/settings";
  if (code.endsWith("_unauthorized"))
    return screen === "/providers"
      ? { hint: "Check the provider's API key in Providers.", action: "settings", screen }
      : { hint: "Check the sign-in or API key in Settings.", action: "settings", screen };
  if (code.endsWith("usage_limit_upgrade"))
    return { hint: "Choose another model or provider to go on now.", action: "settings", screen: code === "usage_limit_upgrade" ? "/providers" : screen };
  return null;
}
