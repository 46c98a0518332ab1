// The account routes, the account view and its refresh from the product's web service.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/store/accounts.hpp"
#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/store/session.hpp"
#include "app/store/store.hpp"
#include "app/ui/account/account_routes.hpp"
#include "app/ui/account/velunor_account.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/providers/provider_errors.hpp"
#include "app/ui/request_body.hpp"
#include "app/ui/router.hpp"
#include "app/ui/server.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

// The web service out of reach is said in words; its own refusals pass as they are.
base::Error serviceFailure(const base::Error& e) {
  if (auto words = unreachableInWords(e.message(), "velunor")) return base::Error(*words);
  return e;
}


// The account view (session keys, then "termsUrl" and "copyrightUrl"); writes nothing.
base::Result<OJson> velunorAccountSnapshot(Server& s);
// The session as it now stands after a profile read; the error only says whether it failed.
std::pair<store::VelunorSession, std::optional<base::Error>> velunorSyncSessionFromRemote(
    Server& s, const base::Context& ctx, const store::VelunorSession& session);
// Declared ahead because answerView calls it after a successful refresh. It sends the stored chats
// to the web service as tasks, and returns success without a request when nobody is signed in or
// live services are off.
base::Result<> velunorSyncWorkspaceTasks(Server& s, const base::Context& ctx, const store::VelunorSession& session);

constexpr size_t kTaskUploadLimit = 40;
// Counted in decoded characters, not bytes. The "..." of cutRunes comes on top, so a cut summary
// has 903 characters.
constexpr size_t kTaskSummaryRunes = 900;

std::string trimmed(std::string_view s) { return std::string(base::trimSpace(s)); }

// The store hands back a config with an error beside it; this makes one Result of the two, so a
// caller cannot go on with a config that failed to load.
base::Result<store::VelunorConfig> loadConfig(store::Store& st) {
  auto c = st.VelunorConfig();
  if (c.Error) return base::fail(c.Error->wrap("failed to load Velunor config"));
  return std::move(c.Config);
}

// The first `limit` characters, followed by "..." when the text was longer.
std::string cutRunes(std::string_view s, size_t limit) {
  // `at` is a byte offset that moves by whole characters, so the cut cannot split a UTF-8
  // sequence. For "aéb" and a limit of 2 it goes 0, 1, 3, and the result is "aé...".
  size_t at = 0;
  for (size_t n = 0; n < limit && at < s.size(); ++n) at += base::decodeRune(s, at).second;
  // A text of exactly `limit` characters has been walked to its end here and comes back without
  // the dots.
  if (at >= s.size()) return std::string(s);
  return std::string(s.substr(0, at)) + "...";
}

// The signed-in user's name and e-mail, kept in the configuration past sign-out.
void rememberLocalIdentity(store::Store& st, const std::string& name, const std::string& email) {
  (void)st.UpdateVelunorConfig([&](store::VelunorConfig& cfg) -> base::Result<> {
    // The result of this update is discarded, so a failed write does not fail the sign-in, sign-up
    // or profile change that asked for it.
    cfg.LocalName = name;
    cfg.LocalEmail = email;
    return {};
  });
}

// Runs the session or account view after a route's own work: a refresh and task upload while a
// user is signed in, then the view.
base::Result<> answerView(Server& s, http::ResponseWriter& w, http::Request& r, bool account,
                          const std::optional<std::string>& warning = std::nullopt) {
  // A session that fails to load merely skips the refresh here; velunorAccountSnapshot loads it
  // again and reports the error.
  auto session = s.Store.VelunorSession();
  if (session && !base::isBlank(session->Email)) {
    // A failed refresh is not an error of the route: the upload is skipped and the view is still
    // answered from the store. The upload gets `now` and not the session read above, because the
    // refresh may have brought a new token.
    auto [now, err] = velunorSyncSessionFromRemote(s, r.context(), *session);
    if (!err) (void)velunorSyncWorkspaceTasks(s, r.context(), now);
  }
  // The view is read from the store again, so it must come after the refresh to show the name,
  // avatar and localOnly flag just saved.
  auto view = velunorAccountSnapshot(s);
  if (!view) return base::fail(view.error());
  // The session view is the account view without its two links, so both are built in one place.
  if (!account) {
    view->erase("termsUrl");
    view->erase("copyrightUrl");
  }
  if (warning) (*view)["warning"] = *warning;
  return writeJSON(w, *view);
}

}  // namespace

namespace {

// ---- the web-service client ----

base::Result<std::string> velunorRemoteJSON(const base::Context& ctx, std::string_view method,
                                                    std::string_view url, const OJson* body, std::string_view apiKey,
                                                    std::string_view sessionToken = {}) {
  return velunorRemoteJSONCall(ctx, method, url, body, apiKey, sessionToken);
}

// Serves sign-in and sign-up alike; no session token goes along, as these are the calls that
// obtain one. An error can come from the request or from decoding its reply.
base::Result<velunorRemoteAccount> velunorRemoteAuth(const base::Context& ctx, std::string_view url,
                                                             const OJson& payload, std::string_view apiKey) {
  auto reply = velunorRemoteJSON(ctx, "POST", url, &payload, apiKey);
  if (!reply) return base::fail(reply.error());
  return decodeVelunorRemoteResult(*reply);
}

base::Result<velunorRemoteAccount> velunorRemoteProfile(const base::Context& ctx, std::string_view email,
                                                                std::string_view token,
                                                                const store::VelunorConfig& cfg) {
  // The address depends on the e-mail and the configuration and may fail to build, in which case
  // no request is made.
  auto url = velunorProfileReadURL(email, cfg);
  if (!url) return base::fail(url.error());
  auto reply = velunorRemoteJSON(ctx, "GET", *url, nullptr, velunorDesktopAPIKey(cfg), token);
  if (!reply) return base::fail(reply.error());
  return decodeVelunorRemoteResult(*reply);
}

// ---- the account view and its refresh ----

base::Result<OJson> velunorAccountSnapshot(Server& s) {
  auto cfg = loadConfig(s.Store);
  if (!cfg) return base::fail(cfg.error());
  auto session = s.Store.VelunorSession();
  if (!session) return base::fail(session.error().wrap("failed to load Velunor session"));
  auto account = s.Store.VelunorLocalAccount(session->Email);
  if (!account) return base::fail(account.error().wrap("failed to load Velunor account"));
  // The local account fills gaps only: a session without a name shows the account's, while a name
  // the session holds stays as it is. The change is made to this copy and is not stored.
  if (*account) {
    if (session->Name.empty()) session->Name = (*account)->Name;
    if (session->AvatarDataURL.empty()) session->AvatarDataURL = (*account)->AvatarDataURL;
  }
  // A non-blank e-mail is what counts as signed in, the same test that guards the refresh, the
  // profile change and the password change.
  bool signedIn = !base::isBlank(session->Email);
  std::string name = trimmed(session->Name);
  // The placeholder is for visitors who are signed out; a signed-in user with no name anywhere
  // gets an empty name.
  if (name.empty() && !signedIn) name = "Guest user";
  OJson view = OJson::object();
  view["signedIn"] = signedIn;
  view["name"] = name;
  view["email"] = session->Email;
  // Without an avatar the key is left out, so the page has to expect it missing rather than empty.
  if (!session->AvatarDataURL.empty()) view["avatarDataUrl"] = session->AvatarDataURL;
  view["localOnly"] = session->LocalOnly;
  view["signedInAt"] = base::formatRFC3339Nano(session->SignedInAt);
  view["termsUrl"] = cfg->TermsURL;
  view["copyrightUrl"] = cfg->CopyrightURL;
  return view;
}

// Reads the remote profile, lays its filled fields over a copy of the session and stores that copy
// by ReplaceVelunorSession, which is given the old session to compare with. The returned session
// is the one to use for further requests.
std::pair<store::VelunorSession, std::optional<base::Error>> velunorSyncSessionFromRemote(Server& s, 
    const base::Context& ctx, const store::VelunorSession& session) {
  if (base::isBlank(session.Email)) return {session, std::nullopt};
  auto cfg = loadConfig(s.Store);
  if (!cfg) return {session, cfg.error()};
  // With live services off this is no failure: the session comes back unchanged and its LocalOnly
  // flag keeps its value.
  if (!velunorLiveServicesEnabled(*cfg)) return {session, std::nullopt};
  auto remote = velunorRemoteProfile(ctx, session.Email, session.Token, *cfg);
  store::VelunorSession next = session;
  if (!remote) {
    // A failed read keeps the user signed in with the data at hand and just marks the session as
    // local. The error still goes back, so answerView skips the task upload.
    next.LocalOnly = true;
    (void)s.Store.ReplaceVelunorSession(session, next);
    return {next, remote.error()};
  }
  // A field the service left empty keeps its present value; a reply without a token, for example,
  // must not wipe the one that later requests need.
  if (!remote->Name.empty()) next.Name = remote->Name;
  if (!remote->Email.empty()) next.Email = remote->Email;
  if (!remote->Avatar.empty()) next.AvatarDataURL = remote->Avatar;
  if (!remote->Token.empty()) next.Token = remote->Token;
  next.LocalOnly = false;
  // A sign-out or a new sign-in while the profile was on its way wins over this refresh.
  auto saved = s.Store.ReplaceVelunorSession(session, next);
  // A failed store write is not counted as a failed refresh: the service did answer, and `next`
  // with its token can still serve the upload.
  if (!saved) return {next, std::nullopt};
  // False means that the stored session was no longer the one this refresh began with. The error
  // keeps answerView from uploading tasks for a user who may have left, and the local account is
  // not touched.
  if (!*saved) return {session, base::Error("the Velunor session changed during the refresh")};
  // The account is marked as synced only once the profile has been written to it; both steps are
  // best effort.
  if (s.Store.UpdateVelunorLocalAccountProfile(next.Email, next.Name, next.AvatarDataURL))
    (void)s.Store.MarkVelunorLocalAccountSynced(next.Email);
  return {next, std::nullopt};
}

// Builds one request from the chats in the order the store lists them. Callers may ignore the
// result, as answerView does, because nothing local depends on it.
base::Result<> velunorSyncWorkspaceTasks(Server& s, const base::Context& ctx, const store::VelunorSession& session) {
  if (base::isBlank(session.Email)) return {};
  auto cfg = loadConfig(s.Store);
  if (!cfg) return base::fail(cfg.error());
  if (!velunorLiveServicesEnabled(*cfg)) return {};
  auto chats = s.Store.Chats();
  if (!chats) return base::fail(chats.error());
  OJson tasks = OJson::array();
  for (const auto& chat : *chats) {
    // The limit counts tasks already built, so chats passed over for a blank id or title take none
    // of the 40 places.
    if (tasks.size() >= kTaskUploadLimit) break;
    std::string id = trimmed(chat.ID), title = trimmed(chat.Title);
    if (id.empty() || title.empty()) continue;
    std::string summary;
    if (chat.Messages) {
      // Walks back from the last message, so the summary is the latest one with text. If the
      // messages are "Plan a trip", "Sure" and a blank one, it is "Sure"; a chat with no such
      // message is still sent, with an empty summary.
      for (auto it = chat.Messages->rbegin(); it != chat.Messages->rend(); ++it) {
        if (!base::isBlank(it->Content)) {
          summary = cutRunes(base::trimSpace(it->Content), kTaskSummaryRunes);
          break;
        }
      }
    }
    OJson task = OJson::object();
    task["id"] = chat.ID;
    task["title"] = title;
    task["status"] = "active";
    task["summary"] = summary;
    task["metadata"] = OJson{{"source", "velunor-desktop"}, {"created_at", base::formatRFC3339(chat.CreatedAt.utc())}};
    tasks.push_back(std::move(task));
  }
  // With no chat fit to send there is no request at all, rather than one with an empty list.
  if (tasks.empty()) return {};
  OJson body = OJson::object();
  body["email"] = session.Email;
  body["tasks"] = std::move(tasks);
  auto reply = velunorRemoteJSON(ctx, "POST", velunorAccountURL(velunorAccountOperation::TaskUpload, *cfg), &body,
                                 velunorDesktopAPIKey(*cfg), session.Token);
  // The content of the reply is not used; only its success or failure counts.
  if (!reply) return base::fail(reply.error());
  return {};
}

}  // namespace

// ---- routes ----

base::Result<> velunorSession(Server& s, http::ResponseWriter& w, http::Request& r) {
  return answerView(s, w, r, false);
}

base::Result<> velunorAccount(Server& s, http::ResponseWriter& w, http::Request& r) {
  return answerView(s, w, r, true);
}

// Checks the credentials locally and, when live services are on, remotely, then stores the
// account, then the session, and last answers with the session view. Nothing is written before the
// credentials have been accepted by one side.
base::Result<> velunorSignIn(Server& srv, http::ResponseWriter& w, http::Request& r) {
  auto f = readBodyTexts(r, {"email", "password"});
  if (!f) return base::fail(f.error());
  // The password is trimmed as well. Sign-up and the password change do the same, and the three
  // must agree or a password stored by one would not match in another.
  std::string email = trimmed((*f)[0]), password = trimmed((*f)[1]);
  if (email.empty() || password.empty()) return base::fail("email and password are required");
  if (auto ok = validateVelunorEmail(email); !ok) return base::fail(ok.error());
  // An error here is a failure of the check itself; wrong credentials come back as an empty
  // optional. The outcome is kept in localOK because it decides later only if the service does
  // not.
  auto local = srv.Store.ValidateVelunorLocalAccount(email, password);
  if (!local) return base::fail(local.error().wrap("failed to validate local Velunor account"));
  bool localOK = local->has_value();
  auto cfg = loadConfig(srv.Store);
  if (!cfg) return base::fail(cfg.error());

  bool live = velunorLiveServicesEnabled(*cfg);
  bool confirmed = false;
  velunorRemoteAccount remote;
  if (live) {
    auto a = velunorRemoteAuth(r.context(), velunorAccountURL(velunorAccountOperation::SignIn, *cfg),
                               velunorRemoteSigninPayload(email, password), velunorDesktopAPIKey(*cfg));
    if (a) {
      remote = std::move(*a);
      confirmed = true;
    } else {
      // The service's own refusal of these credentials is final; only an unreachable or failing
      // service leaves the local account to decide.
      auto status = velunorRemoteStatus(a.error());
      // With a matching local account, a 500 or a lost connection lets the sign-in go on
      // unconfirmed, while a 401 or 403 ends it. Without a local match any failure of the service
      // ends it.
      if (!localOK || status == 401 || status == 403) return base::fail(serviceFailure(a.error()));
    }
  } else if (!localOK) {
    return base::fail("email or password is incorrect");
  }

  // The service's name comes first, then the local account's. `remote` stays empty when
  // unconfirmed, and `*local` may be read only when localOK is set.
  std::string name = !remote.Name.empty() ? remote.Name : (localOK ? (*local)->Name : std::string());
  // The service may answer with another form of the e-mail than the one typed; the account, the
  // session and the remembered identity all use its form.
  std::string accountEmail = !remote.Email.empty() ? remote.Email : email;
  // The accepted password is stored with the local account, so a later sign-in can pass the local
  // check while the service is out of reach.
  auto stored = srv.Store.UpsertVelunorLocalAccount(name, accountEmail, password);
  if (!stored) return base::fail(stored.error().wrap("failed to store local Velunor account"));
  if (confirmed) (void)srv.Store.MarkVelunorLocalAccountSynced(accountEmail);
  store::VelunorLocalAccount account = *stored;
  // A failed profile update is tolerated: `account` then keeps what the upsert returned, and the
  // session takes its avatar from there.
  if (!remote.Avatar.empty() || !name.empty()) {
    if (auto u = srv.Store.UpdateVelunorLocalAccountProfile(accountEmail, name, remote.Avatar)) account = *u;
  }
  // An unconfirmed sign-in has no token and is marked LocalOnly; a later refresh that succeeds
  // clears the mark.
  store::VelunorSession session{.Name = name,
                                .Email = accountEmail,
                                .AvatarDataURL = account.AvatarDataURL,
                                .Token = remote.Token,
                                .LocalOnly = !confirmed,
                                .SignedInAt = base::Time::now()};
  if (auto ok = srv.Store.SetVelunorSession(session); !ok) return base::fail(ok.error().wrap("failed to save Velunor session"));
  // Compared first so that signing in again as the same user does not rewrite the configuration.
  if (cfg->LocalName != session.Name || cfg->LocalEmail != session.Email)
    rememberLocalIdentity(srv.Store, session.Name, session.Email);
  // Must follow SetVelunorSession, since the view is built from the stored session and its refresh
  // uses the token saved there.
  return velunorSession(srv, w, r);
}

// With live services on the service must accept the new account before anything is stored here;
// with them off the account is created on this computer alone.
base::Result<> velunorSignUp(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto f = readBodyTexts(r, {"name", "email", "password", "confirmPassword"});
  if (!f) return base::fail(f.error());
  std::string name = trimmed((*f)[0]), email = trimmed((*f)[1]), password = trimmed((*f)[2]),
              confirm = trimmed((*f)[3]);
  if (name.empty() || email.empty() || password.empty()) return base::fail("name, email, and password are required");
  if (auto ok = validateVelunorEmail(email); !ok) return base::fail(ok.error());
  // A blank confirmation is not compared, so a client may leave the field out.
  if (!confirm.empty() && confirm != password) return base::fail("passwords do not match");
  auto cfg = loadConfig(s.Store);
  if (!cfg) return base::fail(cfg.error());

  bool live = velunorLiveServicesEnabled(*cfg);
  velunorRemoteAccount remote;
  if (live) {
    auto a = velunorRemoteAuth(r.context(), velunorAccountURL(velunorAccountOperation::SignUp, *cfg),
                               velunorRemoteSignupPayload(name, email, password, *cfg), velunorDesktopAPIKey(*cfg));
    // Unlike sign-in there is no local fallback: any failure ends the sign-up, with no account or
    // session written.
    if (!a) return base::fail(serviceFailure(a.error()));
    remote = std::move(*a);
  } else {
    // With nobody to confirm the owner, an existing local account is never re-keyed by a sign-up.
    auto existing = s.Store.VelunorLocalAccount(email);
    if (!existing) return base::fail(existing.error().wrap("failed to create local Velunor account"));
    if (*existing) return base::fail("a Velunor account with this email already exists; sign in instead");
  }
  auto stored = s.Store.UpsertVelunorLocalAccount(name, email, password);
  if (!stored) return base::fail(stored.error().wrap("failed to create local Velunor account"));
  // `live` is enough of a test here, because a refusal by the service has already returned above.
  if (live) (void)s.Store.MarkVelunorLocalAccountSynced(email);
  std::string sessionName = !remote.Name.empty() ? remote.Name : name;
  std::string sessionEmail = !remote.Email.empty() ? remote.Email : email;
  store::VelunorLocalAccount account = *stored;
  if (!remote.Avatar.empty() || !sessionName.empty()) {
    if (auto u = s.Store.UpdateVelunorLocalAccountProfile(sessionEmail, sessionName, remote.Avatar)) account = *u;
  }
  store::VelunorSession session{.Name = sessionName,
                                .Email = sessionEmail,
                                .AvatarDataURL = account.AvatarDataURL,
                                .Token = remote.Token,
                                .LocalOnly = !live,
                                .SignedInAt = base::Time::now()};
  if (auto ok = s.Store.SetVelunorSession(session); !ok) return base::fail(ok.error().wrap("failed to save Velunor session"));
  rememberLocalIdentity(s.Store, session.Name, session.Email);
  return velunorSession(s, w, r);
}

base::Result<> velunorSignOut(Server& s, http::ResponseWriter& w, http::Request& r) {
  // Only the session is cleared. The local account stays for the next sign-in, and the service is
  // not told.
  if (auto ok = s.Store.ClearVelunorSession(); !ok) return base::fail(ok.error().wrap("failed to clear Velunor session"));
  return velunorSession(s, w, r);
}

// Changes the local account first, then offers the result to the service, then updates the
// session. A service that fails does not undo the local change.
base::Result<> velunorUpdateProfile(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto session = s.Store.VelunorSession();
  if (!session) return base::fail(session.error().wrap("failed to load Velunor session"));
  if (base::isBlank(session->Email)) return base::fail("sign in to update your Velunor profile");
  auto f = readBodyTexts(r, {"name", "avatarDataUrl"});
  if (!f) return base::fail(f.error());
  auto account = s.Store.UpdateVelunorLocalAccountProfile(session->Email, (*f)[0], (*f)[1]);
  if (!account) return base::fail(account.error().wrap("failed to update Velunor profile"));

  store::VelunorSession next = *session;
  // A configuration that fails to load is treated like live services being off: the service is
  // left out and the local change stands.
  if (auto cfg = s.Store.VelunorConfig(); !cfg.Error && velunorLiveServicesEnabled(cfg.Config)) {
    // The service gets the profile as stored here, so a field left blank keeps its value there too.
    OJson body = OJson::object();
    body["email"] = session->Email;
    body["full_name"] = account->Name;
    body["avatar_data"] = account->AvatarDataURL;
    auto reply = velunorRemoteJSON(r.context(), "POST",
                                   velunorAccountURL(velunorAccountOperation::ProfileUpdate, cfg.Config), &body,
                                   velunorDesktopAPIKey(cfg.Config), session->Token);
    // A failed upload is recorded in the session instead of being returned as an error.
    next.LocalOnly = !reply.has_value();
  }
  next.Name = account->Name;
  next.AvatarDataURL = account->AvatarDataURL;
  // Replaces the session only if it is still the one read at the start, so a sign-out during the
  // service call is not undone.
  auto saved = s.Store.ReplaceVelunorSession(*session, next);
  if (!saved) return base::fail(saved.error().wrap("failed to save Velunor session"));
  // When the session has changed meanwhile, the remembered identity is left to whoever changed it,
  // and the answer shows the session as it now stands.
  if (*saved) rememberLocalIdentity(s.Store, account->Name, account->Email);
  return velunorAccount(s, w, r);
}

// The local password changes first, and a refusal there ends the route before the service is
// asked. The service comes second and can add no more than a warning.
base::Result<> velunorChangePassword(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto session = s.Store.VelunorSession();
  if (!session) return base::fail(session.error().wrap("failed to load Velunor session"));
  if (base::isBlank(session->Email)) return base::fail("sign in to change your password");
  auto f = readBodyTexts(r, {"currentPassword", "newPassword", "confirmPassword"});
  if (!f) return base::fail(f.error());
  std::string current = trimmed((*f)[0]), fresh = trimmed((*f)[1]), confirm = trimmed((*f)[2]);
  if (current.empty() || fresh.empty()) return base::fail("current password and new password are required");
  if (!confirm.empty() && confirm != fresh) return base::fail("passwords do not match");
  if (auto ok = s.Store.ChangeVelunorLocalAccountPassword(session->Email, current, fresh); !ok)
    return base::fail(ok.error().wrap("failed to change Velunor password"));

  std::optional<std::string> warning;
  if (auto cfg = s.Store.VelunorConfig(); !cfg.Error && velunorLiveServicesEnabled(cfg.Config)) {
    OJson body = OJson::object();
    body["email"] = session->Email;
    body["current_password"] = current;
    body["new_password"] = fresh;
    auto reply = velunorRemoteJSON(r.context(), "POST",
                                   velunorAccountURL(velunorAccountOperation::PasswordChange, cfg.Config), &body,
                                   velunorDesktopAPIKey(cfg.Config), session->Token);
    if (reply) {
      store::VelunorSession next = *session;
      // An accepted request shows that the service knows this session, so the local mark is taken
      // off.
      next.LocalOnly = false;
      (void)s.Store.ReplaceVelunorSession(*session, next);
    } else {
      // The local change is not rolled back. The reply is a success with a "warning", because the
      // two passwords may now differ.
      warning = fmt::format("password changed on this computer only: {}", reply.error().message());
    }
  }
  // Calls answerView directly, since velunorAccount has no way to pass the warning on.
  return answerView(s, w, r, true, warning);
}

base::Result<> velunorLink(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto cfg = loadConfig(s.Store);
  if (!cfg) return base::fail(cfg.error());
  // Case and outer spaces do not matter: " Terms " selects the same link as "terms".
  std::string kind = base::toLowerAscii(base::trimSpace(r.pathValue("kind")));
  // Points into `cfg`, which therefore has to live until the redirect is written.
  const std::string* target = nullptr;
  if (kind == "login") target = &cfg->LoginURL;
  else if (kind == "terms") target = &cfg->TermsURL;
  else if (kind == "account") target = &cfg->AccountURL;
  else if (kind == "copyright") target = &cfg->CopyrightURL;
  else return base::fail("unknown Velunor link target");
  if (base::isBlank(*target)) return base::fail("Velunor link is not configured");
  // A temporary redirect, because the target comes from the configuration and may change.
  redirect(w, r, base::trimSpace(*target), 302);
  return {};
}

}  // namespace velunor::ui
