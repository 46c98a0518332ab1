// A record a settings screen edits: read once, changed in memory (which clears the last "Saved"),
// and posted back whole, as it was read with the changes, by `save`.
import { useEffect, useState } from "react";

export function useRecordEditor<T>(load: () => Promise<T>, store: (record: T) => Promise<T>) {
  const [record, setRecord] = useState<T | null>(null);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    load().then(setRecord, (e: Error) => setError(e.message));
  }, []);
  const change = (next: T) => {
    setRecord(next);
    setStatus("");
  };
  const save = async () => {
    if (record === null) return;
    setSaving(true);
    setError("");
    try {
      setRecord(await store(record));
      setStatus("Saved");
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setSaving(false);
    }
  };
  return { record, change, save, error, setError, status, saving };
}
