import { useCallback, useEffect, useRef, useState } from "react";
import { RouteError, services, type HandoffFrame, type HandoffInput } from "../services";

const KEYS = ["Enter", "Tab", "Backspace", "Escape"] as const;
const REFRESH_MS = 1000;

// The hidden browser handed to the user: its frame, kept fresh, with clicks, typing, keys and
// scrolling sent back, until the user continues or cancels, or the hand-off ends elsewhere.
export function HandoffPanel(props: { id: string; onEnd: (how: "continue" | "cancel" | "ended") => void }) {
  const { id, onEnd } = props;
  const [frame, setFrame] = useState<HandoffFrame | null>(null);
  const [error, setError] = useState("");
  const [text, setText] = useState("");
  const live = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const fail = useCallback(
    (e: unknown) => {
      if (!live.current) return;
      if (e instanceof RouteError && e.status === 410) {
        live.current = false;
        onEnd("ended");
        return;
      }
      setError((e as Error).message);
    },
    [onEnd],
  );

  const refresh = useCallback(async () => {
    if (timer.current) clearTimeout(timer.current);
    try {
      const f = await services.handoffFrame(id);
      if (live.current) setFrame(f);
    } catch (e) {
      fail(e);
    }
    if (live.current) timer.current = setTimeout(() => void refresh(), REFRESH_MS);
  }, [id, fail]);

  useEffect(() => {
    live.current = true;
    void refresh();
    return () => {
      live.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, [refresh]);

  const send = async (input: HandoffInput) => {
    setError("");
    try {
      await services.handoffInput(id, input);
    } catch (e) {
      fail(e);
      return;
    }
    if (input.kind === "continue" || input.kind === "cancel") {
      live.current = false;
      onEnd(input.kind);
      return;
    }
    void refresh();
  };

  // A point on the shown picture, in the page's own pixels.
  const pagePoint = (e: React.MouseEvent<HTMLImageElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const sx = r.width > 0 && frame ? frame.width / r.width : 1;
    const sy = r.height > 0 && frame ? frame.height / r.height : 1;
    return { x: Math.round((e.clientX - r.left) * sx), y: Math.round((e.clientY - r.top) * sy) };
  };

  return (
    <div className="handoff" data-testid="handoff">
      <div className="handoff-head">
        <strong>The assistant needs you in its browser</strong>
        <span className="muted small" data-testid="handoff-url">{frame?.url ?? ""}</span>
      </div>
      <div className="muted small">Sign in or solve the check in the page below, then press Continue.</div>
      {frame ? (
        <img
          className="handoff-frame"
          src={`data:image/png;base64,${frame.image}`}
          alt="The assistant's browser"
          data-testid="handoff-frame"
          onClick={(e) => void send({ kind: "click", ...pagePoint(e) })}
          onWheel={(e) => void send({ kind: "scroll", y: Math.max(-1000, Math.min(1000, Math.round(e.deltaY))) })}
        />
      ) : (
        <div className="muted">Loading the page…</div>
      )}
      <form
        className="handoff-input"
        onSubmit={(e) => {
          e.preventDefault();
          if (!text) return;
          void send({ kind: "text", text });
          setText("");
        }}
      >
        <input className="allow-context-menu" value={text} onChange={(e) => setText(e.target.value)} placeholder="Type into the page" data-testid="handoff-text" />
        <button type="submit">Type</button>
        {KEYS.map((k) => (
          <button type="button" key={k} onClick={() => void send({ kind: "key", text: k })}>{k}</button>
        ))}
      </form>
      {error && <div className="error-text" data-testid="handoff-error">{error}</div>}
      <div className="row">
        <button className="primary" onClick={() => void send({ kind: "continue" })} data-testid="handoff-continue">Continue</button>
        <button onClick={() => void send({ kind: "cancel" })} data-testid="handoff-cancel">Cancel</button>
      </div>
    </div>
  );
}
