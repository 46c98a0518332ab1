// What the chat view adds to an error line, keyed on its code.
export type Notice = { hint: string; action?: "settings" | "continue" | "retry" };

export function noticeFor(code: string | undefined): Notice | null {
  if (!code) return null;
  if (code === "tool_pass_limit") return { hint: "The tool rounds of this answer ran out.", action: "continue" };
  if (code === "offline_download_error")
    return { hint: "The model could not be downloaded. Check the connection, then try again.", action: "retry" };
  if (code === "turbo_connection_lost") return { hint: "The connection to the model was lost.", action: "retry" };
  if (code === "velunorconnect_unavailable")
    return { hint: "Start the bridge in Velunor Connect on your phone, then try again.", action: "retry" };
  if (code.endsWith("_unauthorized")) return { hint: "Check the sign-in or API key in Settings.", action: "settings" };
  if (code.endsWith("usage_limit_upgrade"))
    return { hint: "Choose another model or provider to go on now.", action: "settings" };
  return null;
}
