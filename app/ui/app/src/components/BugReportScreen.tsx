import { useState, type FormEvent } from "react";
import { services, type BugReport } from "../services";

// A bug report to the product team, mailed from the user's own Outlook account once the user
// confirms it.
export function BugReportScreen() {
  const [form, setForm] = useState<Omit<BugReport, "confirm">>({ name: "", email: "", subject: "", summary: "", steps: "" });
  const [sent, setSent] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const field = (key: keyof typeof form) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value }),
  });

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    setSent("");
    const confirmed = confirm("Send this bug report to the Velunor team from your Outlook mail account?");
    if (!confirmed) return;
    setBusy(true);
    try {
      setSent(await services.bugReport({ ...form, confirm: true }));
      setForm((f) => ({ ...f, subject: "", summary: "", steps: "" }));
    } catch (err) {
      setError((err as Error).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="bug-report" data-testid="bug-report">
      <h1>Report a bug</h1>
      <p className="muted">The report goes out through the Outlook plugin with this program's version and working folder.</p>
      {sent && <div className="notice" data-testid="bug-sent">{sent}</div>}
      {error && <div className="notice error" data-testid="bug-error">{error}</div>}
      <form className="account-form" onSubmit={(e) => void submit(e)}>
        <label>Your name <input name="name" className="allow-context-menu" {...field("name")} /></label>
        <label>Reply e-mail <input name="email" type="email" className="allow-context-menu" {...field("email")} /></label>
        <label>Subject <input name="subject" className="allow-context-menu" required {...field("subject")} /></label>
        <label>What happened <textarea name="summary" className="allow-context-menu" required {...field("summary")} /></label>
        <label>Steps to reproduce <textarea name="steps" className="allow-context-menu" {...field("steps")} /></label>
        <button type="submit" className="primary" disabled={busy} data-testid="bug-send">{busy ? "Sending…" : "Send report"}</button>
      </form>
    </section>
  );
}
