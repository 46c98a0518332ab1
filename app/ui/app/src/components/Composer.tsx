import { useEffect, useRef, useState } from "react";
import { api, type Attachment, type Model } from "../api";
import { canCaptureScreen, captureScreen, dataURLBase64, inDesktopWindow, pickFiles } from "../bridge";
import { pluginName, useConfig } from "../config";
import { services } from "../services";
import { imageType } from "./Message";
import { ModelPicker } from "./ModelPicker";

export type ThinkChoice = "" | "on" | "off" | "low" | "medium" | "high";

// The chat request's "think": absent lets the model's abilities decide.
export function thinkValue(choice: ThinkChoice): boolean | string | undefined {
  if (choice === "on") return true;
  if (choice === "off") return false;
  if (choice === "") return undefined;
  return choice;
}

export type ComposerState = {
  model: string;
  provider?: string;
  webSearch: boolean;
  think: ThinkChoice;
  automation?: boolean; // full automation: the assistant may work the desktop itself
  download?: boolean; // chosen from the models to download
};

// The prompt with a "/use <plugin>" line in front, unless it has one for that plugin already.
export function withUseLine(prompt: string, name: string): string {
  const line = `/use ${name}`;
  const has = prompt.split("\n").some((l) => l.trim().toLowerCase().split(":")[0].trim() === line.toLowerCase());
  if (has) return prompt;
  return prompt.trim() ? `${line}\n${prompt}` : `${line}\n`;
}

function readFile(f: File): Promise<Attachment> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve({ filename: f.name, data: dataURLBase64(String(r.result)) });
    r.onerror = () => reject(r.error);
    r.readAsDataURL(f);
  });
}

export function Composer(props: {
  state: ComposerState;
  onState: (s: ComposerState) => void;
  busy: boolean;
  onSend: (prompt: string, attachments: Attachment[]) => void;
  onStop: () => void;
  onUpdateModel: () => void;
  // Text of a message that never reached the program, back in the field.
  restore?: { prompt: string } | null;
}) {
  const { state } = props;
  const [text, setText] = useState("");
  const [files, setFiles] = useState<Attachment[]>([]);
  const [caps, setCaps] = useState<string[]>([]);
  const [stale, setStale] = useState(false);
  const [enhancing, setEnhancing] = useState(false);
  const [note, setNote] = useState("");
  const [dragging, setDragging] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const config = useConfig();
  const plugins = (config?.enabledPlugins ?? []).filter((id) => typeof id === "string" && id);

  useEffect(() => {
    setCaps([]);
    if (!state.model) return;
    let live = true;
    api.capabilities(state.model).then((c) => live && setCaps(c), () => {});
    return () => { live = false; };
    // After an answer: a model the first message downloaded has its abilities only now.
  }, [state.model, state.provider, props.busy]);

  // The registry online is asked once per model, and after an answer again only while the model
  // reads stale (the first message may just have downloaded it), not after every answer.
  const upstreamOf = useRef("");
  useEffect(() => {
    const key = `${state.provider ?? ""}\n${state.model}`;
    const again = upstreamOf.current === key;
    if (again && (props.busy || !stale)) return;
    upstreamOf.current = key;
    if (!again) setStale(false);
    if (!state.model || (state.provider && state.provider !== "tarnik")) return;
    api.upstream(state.model).then((u) => upstreamOf.current === key && setStale(u.stale === true), () => {});
  }, [state.model, state.provider, props.busy]);

  useEffect(() => {
    if (props.restore) setText((t) => (t.trim() ? t : props.restore!.prompt));
  }, [props.restore]);

  const addFiles = async (list: File[]) => {
    if (list.length === 0) return;
    try {
      const read = await Promise.all(list.map(readFile));
      setFiles((old) => [...old, ...read]);
    } catch (e) {
      setNote(`The file could not be read: ${(e as Error)?.message ?? e}`);
    }
  };

  const send = () => {
    if (props.busy || !text.trim() || !state.model) return;
    props.onSend(text, files);
    setText("");
    setFiles([]);
  };

  const attach = async () => {
    if (inDesktopWindow()) {
      const picked = await pickFiles();
      if (picked) setFiles((old) => [...old, ...picked.map((p) => ({ filename: p.filename, data: dataURLBase64(p.dataURL) }))]);
      return;
    }
    fileInput.current?.click();
  };

  const enhance = async () => {
    if (!text.trim() || !state.model || enhancing) return;
    setEnhancing(true);
    setNote("");
    try {
      setText(await services.enhancePrompt(text, state.model));
    } catch (e) {
      setNote((e as Error).message);
    } finally {
      setEnhancing(false);
    }
  };

  const screenshot = async () => {
    setNote("");
    const shot = await captureScreen();
    if (!shot) {
      setNote("The screen could not be captured.");
      return;
    }
    setFiles((old) => [...old, { filename: shot.filename, data: dataURLBase64(shot.dataURL) }]);
  };

  const thinks = caps.includes("thinking");
  const blindToImages = caps.length > 0 && !caps.includes("vision") && files.some((f) => f.data && imageType(f.data));
  const enhancer = config?.promptEnhancerEnabled !== false;
  return (
    <div
      className={`composer${dragging ? " dragging" : ""}`}
      data-testid="composer"
      onDragOver={(e) => {
        if (!Array.from(e.dataTransfer.types).includes("Files")) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(e) => {
        setDragging(false);
        if (e.dataTransfer.files.length === 0) return;
        e.preventDefault();
        void addFiles(Array.from(e.dataTransfer.files));
      }}
    >
      {files.length > 0 && (
        <div className="pending-files">
          {files.map((f, i) => (
            <span key={i} className="attached-file">
              {f.filename}
              <button className="link" aria-label={`Remove ${f.filename}`} onClick={() => setFiles(files.filter((_, j) => j !== i))}>×</button>
            </span>
          ))}
        </div>
      )}
      {note && <div className="error-text small" data-testid="composer-note">{note}</div>}
      {state.download && caps.length === 0 && state.model && !props.busy && (
        <div className="muted small" data-testid="download-hint">
          {state.model} is not on this computer yet: your first message downloads it.
        </div>
      )}
      {blindToImages && (
        <div className="notice-text small" data-testid="vision-notice">
          {state.model} cannot see images. Choose a model with vision to have it look at them.
        </div>
      )}
      <textarea
        className="allow-context-menu"
        dir="auto"
        placeholder={state.model ? "Message Velunor AI" : "Choose a model first"}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onPaste={(e) => {
          const pasted = Array.from(e.clipboardData.files);
          if (pasted.length === 0) return;
          e.preventDefault();
          void addFiles(pasted);
        }}
        onKeyDown={(e) => {
          // Enter that ends an input method's composition picks its text; it sends nothing.
          if (e.nativeEvent.isComposing || e.keyCode === 229) return;
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
        data-testid="prompt"
      />
      <div className="composer-row">
      <div className="composer-bar">
        <ModelPicker value={state.model}
          onChange={(m: Model, download: boolean) => props.onState({ ...state, model: m.model, provider: m.provider, download })} />
        {caps.length > 0 && (
          <span className="badges" data-testid="capabilities">
            {caps.map((c) => <span key={c} className="badge">{c}</span>)}
          </span>
        )}
        {stale && (
          <button className="update" onClick={() => { setStale(false); props.onUpdateModel(); }} disabled={props.busy} data-testid="update-model">
            Update available
          </button>
        )}
        <label className="switch">
          <input type="checkbox" checked={state.webSearch} onChange={(e) => props.onState({ ...state, webSearch: e.target.checked })} />
          Web search
        </label>
        {thinks && (
          <select
            value={state.think}
            onChange={(e) => props.onState({ ...state, think: e.target.value as ThinkChoice })}
            aria-label="Thinking"
            data-testid="think"
          >
            <option value="">Thinking: default</option>
            <option value="off">Thinking: off</option>
            <option value="on">Thinking: on</option>
            <option value="low">Thinking: low</option>
            <option value="medium">Thinking: medium</option>
            <option value="high">Thinking: high</option>
          </select>
        )}
        <button onClick={() => void attach()} title="Attach files" data-testid="attach">Attach</button>
        {canCaptureScreen() && (
          <button onClick={() => void screenshot()} title="Attach a screenshot of the desktop" data-testid="screenshot">Screenshot</button>
        )}
        {plugins.length > 0 && config && (
          <select
            value=""
            aria-label="Use a plugin"
            data-testid="use-plugin"
            onChange={(e) => {
              const id = e.target.value;
              if (id) setText((t) => withUseLine(t, pluginName(config, id)));
            }}
          >
            <option value="">/use…</option>
            {plugins.map((id) => <option key={id} value={id}>{pluginName(config, id)}</option>)}
          </select>
        )}
        {enhancer && (
          <button onClick={() => void enhance()} disabled={!text.trim() || !state.model || enhancing || props.busy} data-testid="enhance"
            title="Let the model improve the draft">
            {enhancing ? "Improving…" : "Improve"}
          </button>
        )}
        {inDesktopWindow() && (
          <label className="switch" title="Let the assistant work the desktop with mouse and keyboard">
            <input type="checkbox" checked={state.automation === true} onChange={(e) => props.onState({ ...state, automation: e.target.checked })}
              data-testid="automation" />
            Full automation
          </label>
        )}
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          onChange={(e) => {
            const list = Array.from(e.target.files ?? []);
            e.target.value = "";
            void addFiles(list);
          }}
        />
      </div>
        {props.busy ? (
          <button className="stop" onClick={props.onStop} data-testid="stop">Stop</button>
        ) : (
          <button className="primary" onClick={send} disabled={!text.trim() || !state.model} data-testid="send">Send</button>
        )}
      </div>
    </div>
  );
}
