
  const here = () => ({ url: String(location.href || ""), title: String(document.title || "") });
  const textOf = (el) => String((el && (el.innerText || el.textContent)) || "").trim().slice(0, 200);
