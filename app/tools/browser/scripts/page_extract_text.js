
  const root = document ? (document.body || document.documentElement) : null;
  const text = root ? norm(root.innerText || "") : "";
  return Object.assign(here(), { text: text.slice(0, maxLength) });
