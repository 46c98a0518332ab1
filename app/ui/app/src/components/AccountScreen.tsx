import { useEffect, useState, type FormEvent } from "react";
import { api, type AccountView } from "../api";

// The user's account at Velunor's web service: sign-in and sign-up while signed out; profile,
// password and sign-out while signed in. Errors and warnings are shown as the routes word them.
export function AccountScreen() {
  const [view, setView] = useState<AccountView | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState(false);
  const [mode, setMode] = useState<"signin" | "signup">("signin");
  const [form, setForm] = useState({ name: "", email: "", password: "", confirm: "", current: "", fresh: "", freshConfirm: "" });

  useEffect(() => {
    api.account().then(setView, (e: Error) => setError(e.message));
  }, []);

  const field = (key: keyof typeof form) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value }),
  });

  // Session replies lack the site pages; keep the ones the account view gave.
  const run = async (call: () => Promise<AccountView>, done?: string) => {
    setBusy(true);
    setError("");
    setNotice("");
    try {
      const next = await call();
      setView((old) => ({ ...next, termsUrl: next.termsUrl ?? old?.termsUrl, copyrightUrl: next.copyrightUrl ?? old?.copyrightUrl }));
      setNotice(next.warning ?? done ?? "");
      setForm((f) => ({ ...f, password: "", confirm: "", current: "", fresh: "", freshConfirm: "" }));
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };
  const submit = (fn: () => void) => (e: FormEvent) => {
    e.preventDefault();
    fn();
  };

  if (!view) return <section className="account">{error ? <div className="notice error">{error}</div> : <div className="muted">Loading…</div>}</section>;

  return (
    <section className="account" data-testid="account">
      <h1>My Account</h1>
      {error && <div className="notice error" data-testid="account-error">{error}</div>}
      {notice && <div className="notice" data-testid="account-notice">{notice}</div>}
      {view.signedIn ? (
        <>
          <div className="account-card">
            {view.avatarDataUrl && <img className="avatar" src={view.avatarDataUrl} alt="" />}
            <div>
              <div className="account-name" data-testid="account-name">{view.name || view.email}</div>
              <div className="muted">{view.email}</div>
            </div>
          </div>
          {view.localOnly && (
            <div className="notice" data-testid="local-only">
              Signed in on this computer only: Velunor's web service has not confirmed this account yet.
            </div>
          )}
          <form className="account-form" onSubmit={submit(() => run(() => api.updateProfile(form.name), "Profile saved"))}>
            <h2>Profile</h2>
            <label>Name <input name="profile-name" className="allow-context-menu" placeholder={view.name} {...field("name")} /></label>
            <button type="submit" disabled={busy}>Save profile</button>
          </form>
          <form className="account-form" onSubmit={submit(() => run(() => api.changePassword(form.current, form.fresh, form.freshConfirm), "Password changed"))}>
            <h2>Password</h2>
            <label>Current password <input name="current-password" type="password" {...field("current")} /></label>
            <label>New password <input name="new-password" type="password" {...field("fresh")} /></label>
            <label>Confirm new password <input name="confirm-new-password" type="password" {...field("freshConfirm")} /></label>
            <button type="submit" disabled={busy}>Change password</button>
          </form>
          <button onClick={() => { setMode("signin"); run(api.signOut); }} disabled={busy}>Sign out</button>
        </>
      ) : (
        <form className="account-form" onSubmit={submit(() =>
          run(() => (mode === "signin" ? api.signIn(form.email, form.password) : api.signUp(form.name, form.email, form.password, form.confirm))))}>
          <h2>{mode === "signin" ? "Sign in" : "Create an account"}</h2>
          {mode === "signup" && <label>Name <input name="name" className="allow-context-menu" {...field("name")} /></label>}
          <label>E-mail <input name="email" type="email" className="allow-context-menu" {...field("email")} /></label>
          <label>Password <input name="password" type="password" {...field("password")} /></label>
          {mode === "signup" && <label>Confirm password <input name="confirm" type="password" {...field("confirm")} /></label>}
          <button type="submit" disabled={busy}>{mode === "signin" ? "Sign in" : "Sign up"}</button>
          <button type="button" className="link" onClick={() => { setMode(mode === "signin" ? "signup" : "signin"); setError(""); }}>
            {mode === "signin" ? "Create an account" : "I already have an account"}
          </button>
        </form>
      )}
      <p className="account-links">
        <a href="/api/v1/velunor/link/terms" target="_blank" rel="noreferrer">Terms of service</a>
        {" · "}
        <a href="/api/v1/velunor/link/copyright" target="_blank" rel="noreferrer">Privacy and copyright</a>
      </p>
    </section>
  );
}
