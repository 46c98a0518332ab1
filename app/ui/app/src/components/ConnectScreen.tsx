import { useEffect, useState } from "react";
import { openExternal } from "../bridge";
import { services, type ConnectStatus } from "../services";

// Pairing with the phone companion: the code and payload the phone scans or types, the addresses
// it can reach this computer at, the paired phone, a new code and disconnecting.
export function ConnectScreen() {
  const [s, setStatus] = useState<ConnectStatus | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const run = async (call: () => Promise<ConnectStatus>) => {
    setBusy(true);
    setError("");
    try {
      setStatus(await call());
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => {
    void run(services.connectStatus);
  }, []);

  const link = (label: string, url: string, testid: string) =>
    url ? (
      <>
        <dt>{label}</dt>
        <dd><a href={url} onClick={(e) => { e.preventDefault(); openExternal(url); }} data-testid={testid}>{url}</a></dd>
      </>
    ) : null;

  const paired = s && s.status === "connected";
  return (
    <section className="connect" data-testid="connect">
      <h1>Phone</h1>
      <p className="muted">Pair the Velunor Connect app on your phone: its on-device model then answers chats as one more provider.</p>
      {error && <div className="notice error" data-testid="connect-error">{error}</div>}
      {s && (
        <>
          <div className={`connect-state ${s.status || "disabled"}`} data-testid="connect-status">
            {!s.enabled ? "Phone connect is off." : paired ? `Connected to ${s.deviceName || s.deviceModel || "your phone"}.` : s.status === "pairing" ? "Waiting for the phone to pair." : s.status}
          </div>
          {s.enabled && s.pairingCode && (
            <div className="pairing">
              <div className="muted small">Pairing code</div>
              <div className="pairing-code allow-context-menu" data-testid="pairing-code">{s.pairingCode}</div>
              {s.pairingPayload && <code className="allow-context-menu payload" data-testid="pairing-payload">{s.pairingPayload}</code>}
            </div>
          )}
          <dl className="facts">
            {s.bridgeUrl && (<><dt>Bridge address</dt><dd className="allow-context-menu" data-testid="bridge-url">{s.bridgeUrl}</dd></>)}
            {link("Pairing address", s.pairingUrl, "pairing-url")}
            {link("Set-up page", s.landingUrl, "landing-url")}
            {s.apkAvailable && link("App download", s.apkUrl, "apk-url")}
            {paired && (
              <>
                <dt>Phone</dt>
                <dd>{[s.deviceName, s.deviceModel, s.devicePlatform].filter(Boolean).join(" · ")}</dd>
                {s.deviceBridgeUrl && (<><dt>Phone bridge</dt><dd>{s.deviceBridgeUrl}</dd></>)}
                {s.lastSeen && (<><dt>Last seen</dt><dd>{s.lastSeen}</dd></>)}
                <dt>Phone model</dt><dd>{s.selectedMobileModel}</dd>
              </>
            )}
          </dl>
          {!s.bridgeUrl && s.enabled && <div className="muted small">No network address of this computer was found.</div>}
        </>
      )}
      <div className="row">
        <button className="primary" onClick={() => void run(services.connectNewCode)} disabled={busy} data-testid="connect-new-code">
          {s?.enabled ? "New code" : "Turn on and pair"}
        </button>
        {s?.enabled && (
          <button onClick={() => void run(services.connectDisconnect)} disabled={busy} data-testid="connect-disconnect">Disconnect</button>
        )}
        <button onClick={() => void run(services.connectStatus)} disabled={busy}>Refresh</button>
      </div>
    </section>
  );
}
