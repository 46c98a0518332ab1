(() => {
  const doc = typeof document !== "undefined" && document ? document : null;
  const root = doc ? (doc.body || doc.documentElement || null) : null;
  const text = root ? String(root.innerText || "").replace(/\s+/g, " ").trim() : "";
  const url = typeof location !== "undefined" && location && location.href ? String(location.href) : "";
  const title = doc && doc.title ? String(doc.title) : "";
  const visible = (el) => !!el && el.getClientRects().length > 0;
  const visibleMatches = (selector) => doc ? Array.from(doc.querySelectorAll(selector)).filter(visible) : [];
  const signInField = visibleMatches('input[type="password"], input[autocomplete="one-time-code"]').length > 0;
  const heading = visibleMatches('h1, [role="heading"][aria-level="1"]')
    .map((el) => el.textContent || "").join(" ").toLowerCase();
  const lowerURL = url.toLowerCase();
  const signInAddress = /\/(signin|sign-in|login|log-in|auth|oauth|authorize|verify|mfa|2fa)(\/|\?|$)/.test(lowerURL);
  const words = ["sign in", "sign-in", "log in", "login", "authenticate", "verification code", "two-factor",
    "2fa", "captcha", "verify you are human", "passkey", "enter code"];
  const hasWord = (s) => words.some((w) => s.includes(w));
  const loginRequired = signInField || signInAddress || hasWord(title.toLowerCase()) || hasWord(heading);
  const lowerText = text.toLowerCase();
  const captchaRequired = ["captcha", "verify you are human", "security check", "press and hold"]
    .some((w) => lowerText.includes(w)) || lowerURL.includes("captcha") || lowerURL.includes("challenge");
  return {
    url: url,
    title: title,
    readyState: doc ? String(doc.readyState || "") : "",
    hasDocument: !!doc,
    hasBody: !!root,
    bodyTextLength: text.length,
    previewText: text.slice(0, 480),
    loginRequired: loginRequired,
    captchaRequired: captchaRequired,
    userActionRequired: loginRequired || captchaRequired,
  };
})()