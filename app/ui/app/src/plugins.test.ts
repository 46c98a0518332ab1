import { describe, expect, it } from "vitest";
import { editSecret, fieldValue, isMailSetupError, isOn, testSettings, withFieldValue, withOn } from "./plugins";
import { MASKED_SECRET, type Config } from "./services";

// The configuration as the route hands it out: lower-cased extras keys, a masked password, and
// keys the Plugins screen never shows.
const stored = (): Config => ({
  themeMode: "dark",
  openAiApiKey: MASKED_SECRET,
  enabledPlugins: ["pexels", "smtp-mail"],
  pluginSettings: {
    "smtp-mail": { username: "me@example.com", password: MASKED_SECRET, notes: "mine", configured: true, extras: { smtphost: "mail.example.com" } },
    slack: { workspace: "team", extras: { channel: "#general" } },
  },
});

describe("secret fields", () => {
  it.each([
    ["left alone", MASKED_SECRET, MASKED_SECRET, MASKED_SECRET],
    ["typed after the mask", MASKED_SECRET, `${MASKED_SECRET}n`, "n"],
    ["typed before the mask", MASKED_SECRET, `n${MASKED_SECRET}`, "n"],
    ["one character deleted", MASKED_SECRET, MASKED_SECRET.slice(1), ""],
    ["selected and replaced", MASKED_SECRET, "new-pass", "new-pass"],
    ["emptied", MASKED_SECRET, "", ""],
    ["a new secret typed on", "abc", "abcd", "abcd"],
    ["a new secret ending in stars", "pass*******", "pass********", "pass********"],
  ])("%s", (_what, previous, typed, kept) => {
    expect(editSecret(previous, typed)).toBe(kept);
  });

  it("goes back masked when unchanged and empty when cleared, beside the other plugins' secrets", () => {
    let c = withFieldValue(stored(), "smtp-mail", "extras/smtpport", "2525");
    expect(c.pluginSettings!["smtp-mail"]).toMatchObject({ password: MASKED_SECRET, username: "me@example.com", notes: "mine", configured: true });
    c = withFieldValue(c, "smtp-mail", "password", editSecret(MASKED_SECRET, ""));
    expect(c.pluginSettings!["smtp-mail"]).toMatchObject({ password: "" });
    expect(c.openAiApiKey).toBe(MASKED_SECRET);
  });
});

describe("fields", () => {
  it("reads and writes extras under the key the store keeps, whatever the catalogue's spelling", () => {
    const c = withFieldValue(stored(), "smtp-mail", "extras/smtpHost", "127.0.0.1");
    expect(fieldValue(stored(), "smtp-mail", "extras/smtpHost")).toBe("mail.example.com");
    expect(c.pluginSettings!["smtp-mail"]!.extras).toEqual({ smtphost: "127.0.0.1" });
    expect(fieldValue(c, "SMTP-Mail", "extras/SMTPHOST")).toBe("127.0.0.1");
  });

  it("starts an entry for a plugin that has none and leaves the record it came from alone", () => {
    const before = stored();
    const c = withFieldValue(withFieldValue(before, "pexels", "apiKey", "k1"), "pexels", "extras/defaultorientation", "portrait");
    expect(c.pluginSettings!.pexels).toEqual({ apiKey: "k1", extras: { defaultorientation: "portrait" } });
    expect(before).toEqual(stored());
  });

  it("writes a configuration key for a field that names one, and tests it under its own name", () => {
    const c = withFieldValue({ ...stored(), twilioAuthToken: MASKED_SECRET }, "twilio", "config/twilioFromNumber", "+441234");
    expect(c.twilioFromNumber).toBe("+441234");
    expect(fieldValue(c, "twilio", "config/twilioFromNumber")).toBe("+441234");
    expect(c.pluginSettings).toEqual(stored().pluginSettings);
    const fields = ["config/twilioFromNumber", "config/twilioAuthToken"].map((key) => ({ key, label: key, placeholder: "", secret: false }));
    expect(testSettings(c, { id: "twilio", fields })).toEqual({ twilioFromNumber: "+441234", twilioAuthToken: MASKED_SECRET });
  });
});

describe("switches", () => {
  it("adds an id once at the end and removes every spelling of it, keeping the others' order", () => {
    let c: Config = { ...stored(), enabledPlugins: ["pexels", "Slack ", "gmail"] };
    expect(isOn(c, { id: "slack" })).toBe(true);
    c = withOn(c, { id: "slack" }, false);
    expect(c.enabledPlugins).toEqual(["pexels", "gmail"]);
    c = withOn(withOn(c, { id: "freesound" }, true), { id: "freesound" }, true);
    expect(c.enabledPlugins).toEqual(["pexels", "gmail", "freesound"]);
    expect(withOn({}, { id: "gmail" }, true).enabledPlugins).toEqual(["gmail"]);
  });

  it("switches a plugin whose switch is a configuration key there and nowhere else", () => {
    const c = withOn(stored(), { id: "twilio", switch: "config/twilioEnabled" }, true);
    expect(c.twilioEnabled).toBe(true);
    expect(c.enabledPlugins).toEqual(stored().enabledPlugins);
    expect(isOn(c, { id: "twilio", switch: "config/twilioEnabled" })).toBe(true);
  });
});

describe("the saved body", () => {
  it("is the record as read with only the edits in it", () => {
    let c = withOn(stored(), { id: "pexels" }, false);
    c = withFieldValue(c, "smtp-mail", "extras/smtpport", "2525");
    expect(c).toEqual({
      ...stored(),
      enabledPlugins: ["smtp-mail"],
      pluginSettings: {
        ...stored().pluginSettings,
        "smtp-mail": { ...stored().pluginSettings!["smtp-mail"], extras: { smtphost: "mail.example.com", smtpport: "2525" } },
      },
    });
  });
});

describe("the bug report's mail errors", () => {
  it.each([
    ["outlook is not fully configured for sending email yet", true],
    ["no configured Outlook, Gmail, Yahoo Mail, or SMTP Mail plugin is ready for sending email", true],
    ["send email: connection refused", false],
  ])("%s", (message, setup) => expect(isMailSetupError(message)).toBe(setup));
});
