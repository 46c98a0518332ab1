#include "app/tools/project/starters.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/xml_escape.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string html(std::string_view v) { return xmlEscapeUntrimmed(v); }
// A JSON string, which is also a JavaScript string literal.
std::string jsonString(std::string_view v) { return base::json::writeString(v); }

// A value counts when it is a string that is not blank; it is then used as given.
std::string valueOr(const OJson& args, std::string_view key, std::string_view def) {
  const OJson& v = argValue(args, key);
  if (v.is_string() && !base::isBlank(v.get<std::string>())) return v.get<std::string>();
  return std::string(def);
}

base::Result<> writeAll(const ScopedFiles& files, const std::string& dir, const Files& list, std::string_view dirError,
                        OJson& written) {
  for (const auto& [rel, text] : list) {
    std::string path = dir + "/" + rel;
    if (auto r = files.makeDirs(base::path::dir(path)); !r) return base::fail(r.error().wrap(dirError));
    if (auto r = files.replaceFile(path, text, 0644); !r) return base::fail(r.error().wrap("write " + rel));
    written.push_back(path);
  }
  return {};
}

}  // namespace

std::string kotlinStringLiteral(std::string_view v) {
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '$': out += "\\$"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsxTextEscape(std::string_view v) {
  return base::replaceAll(base::replaceAll(html(v), "{", "&#123;"), "}", "&#125;");
}

std::string buildStarterIndexHTML(std::string_view title, std::string_view description, std::string_view type) {
  return fmt::format(R"T(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>{0}</title>
  <link rel="icon" href="data:,">
  <link rel="stylesheet" href="./preview.css">
</head>
<body data-app-type="{2}">
  <div id="root">
  <main class="page">
    <section class="hero glass">
      <p class="eyebrow">Velunor React Starter</p>
      <h1>{0}</h1>
      <p class="lead">{1}</p>
      <button id="primaryAction" class="pill">Open Preview Interaction</button>
    </section>
    <section class="grid">
      <article class="glass panel">
        <h2>Preview + Source Bundle</h2>
        <p>This page previews the starter right away. The real source lives in src/ and builds with Vite and Tailwind.</p>
      </article>
      <article id="dynamicPanel" class="glass panel"></article>
    </section>
  </main>
  </div>
  <script type="module" src="/src/main.tsx"></script>
  <script src="./preview.js"></script>
</body>
</html>
)T",
                     html(title), html(description), html(base::toLowerAscii(base::trim(type))));
}

std::string buildStarterStyles(std::string_view type, std::string_view accent) {
  std::string columns = base::equalFoldAscii(base::trim(type), "dashboard") ? "repeat(3, minmax(0, 1fr))"
                                                                             : "repeat(auto-fit, minmax(240px, 1fr))";
  return fmt::format(R"T(:root {{
  --accent: {0};
  --bg: #f8fafc;
  --panel: rgba(255,255,255,.88);
  --text: #0f172a;
  --muted: #475569;
  --ring: rgba(14,165,233,.24);
}}
* {{ box-sizing: border-box; }}
body {{
  margin: 0;
  font-family: "Segoe UI", system-ui, sans-serif;
  color: var(--text);
  background:
    radial-gradient(circle at top left, color-mix(in srgb, var(--accent) 24%, transparent), transparent 45%),
    linear-gradient(180deg, #ffffff, var(--bg));
  min-height: 100vh;
}}
.page {{ max-width: 1120px; margin: 0 auto; padding: 48px 24px; display: grid; gap: 24px; }}
.glass {{
  background: var(--panel);
  border: 1px solid rgba(148,163,184,.25);
  border-radius: 28px;
  backdrop-filter: blur(16px);
  box-shadow: 0 24px 60px rgba(15,23,42,.08);
  padding: 32px;
}}
.eyebrow {{ text-transform: uppercase; letter-spacing: .18em; font-size: 12px; font-weight: 700; color: var(--accent); }}
.lead {{ color: var(--muted); font-size: 18px; line-height: 1.6; }}
.pill {{
  border: 0;
  border-radius: 999px;
  padding: 12px 22px;
  color: #fff;
  font-weight: 600;
  cursor: pointer;
  background: linear-gradient(135deg, var(--accent), #6366f1);
  box-shadow: 0 0 0 4px var(--ring);
}}
.grid {{ display: grid; gap: 24px; grid-template-columns: {1}; }}
@media (max-width: 900px) {{
  .page {{ padding: 16px; }}
  .grid {{ grid-template-columns: 1fr; }}
}}
)T",
                     accent, columns);
}

std::string buildStarterPackageJSON(std::string_view name) {
  std::string pkg = base::replaceAll(base::toLowerAscii(base::trim(name)), " ", "-");
  if (pkg.empty()) pkg = "velunor-web-starter";
  return fmt::format(R"T({{
  "name": {},
  "private": true,
  "version": "0.0.1",
  "type": "module",
  "scripts": {{
    "dev": "vite",
    "build": "tsc && vite build",
    "preview": "vite preview"
  }},
  "dependencies": {{
    "class-variance-authority": "^0.7.1",
    "clsx": "^2.1.1",
    "lucide-react": "^0.511.0",
    "react": "^18.3.1",
    "react-dom": "^18.3.1",
    "tailwind-merge": "^2.5.4"
  }},
  "devDependencies": {{
    "@types/react": "^18.3.12",
    "@types/react-dom": "^18.3.1",
    "@vitejs/plugin-react": "^4.3.3",
    "autoprefixer": "^10.4.20",
    "postcss": "^8.4.49",
    "tailwindcss": "^3.4.16",
    "typescript": "^5.6.3",
    "vite": "^5.4.10"
  }}
}}
)T",
                     jsonString(pkg));
}

std::string buildStarterAppTSX(std::string_view title, std::string_view description, std::string_view type) {
  return fmt::format(R"T(import {{ Badge }} from "@/components/ui/badge";
import {{ Button }} from "@/components/ui/button";
import {{ Card, CardContent, CardDescription, CardHeader, CardTitle }} from "@/components/ui/card";

const featurePoints = [
  "Tailwind styling tokens are ready to extend.",
  "shadcn-style primitives are scaffolded in src/components/ui.",
  "Use downloaded assets from assets/images or public for branding and hero media.",
];

export default function App() {{
  return (
    <main className="mx-auto flex min-h-screen max-w-6xl flex-col gap-8 px-6 py-12">
      <Card>
        <CardHeader>
          <div className="flex flex-wrap gap-2">
            <Badge>Velunor Web Builder</Badge>
            <Badge>Tailwind + shadcn style</Badge>
            <Badge>{2}</Badge>
          </div>
          <CardTitle className="text-4xl">{0}</CardTitle>
          <CardDescription className="text-lg">{1}</CardDescription>
        </CardHeader>
        <CardContent className="flex flex-wrap gap-3">
          <Button>Launch primary flow</Button>
          <Button variant="secondary">Review components</Button>
        </CardContent>
      </Card>
      <section className="grid gap-6 md:grid-cols-3">
        {{featurePoints.map((point) => (
          <Card key={{point}}>
            <CardHeader>
              <CardTitle>Builder-ready</CardTitle>
              <CardDescription>Modern project baseline</CardDescription>
            </CardHeader>
            <CardContent>{{point}}</CardContent>
          </Card>
        ))}}
      </section>
    </main>
  );
}}
)T",
                     jsxTextEscape(title), jsxTextEscape(description), jsxTextEscape(type));
}

std::string buildWebviewManifest(std::string_view packageId, std::string_view orientation) {
  std::string orient = orientation == "portrait" || orientation == "landscape"
                           ? fmt::format("\n            android:screenOrientation=\"{}\"", orientation)
                           : "";
  return fmt::format(R"T(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="{}">

    <uses-permission android:name="android.permission.INTERNET" />

    <application
        android:allowBackup="true"
        android:icon="@mipmap/ic_launcher"
        android:roundIcon="@mipmap/ic_launcher_round"
        android:label="@string/app_name"
        android:supportsRtl="true"
        android:theme="@style/Theme.VelunorWebView">
        <activity
            android:name=".MainActivity"
            android:exported="true"{}>
            <intent-filter>
                <action android:name="android.intent.action.MAIN" />
                <category android:name="android.intent.category.LAUNCHER" />
            </intent-filter>
        </activity>
    </application>
</manifest>
)T",
                     html(packageId), orient);
}

std::string buildWebviewStrings(std::string_view appName, std::string_view websiteURL) {
  return fmt::format(R"T(<?xml version="1.0" encoding="utf-8"?>
<resources>
    <string name="app_name">{}</string>
    <string name="start_url">{}</string>
</resources>
)T",
                     xmlEscape(appName), xmlEscape(websiteURL));
}

namespace {

Files webAppFiles(const std::string& name, const std::string& title, const std::string& description,
                  const std::string& type, const std::string& accent) {
  Files f;
  f.emplace_back("index.html", buildStarterIndexHTML(title, description, type));
  f.emplace_back("preview.css", buildStarterStyles(type, accent));
  f.emplace_back("preview.js", fmt::format(R"T(const appName = {};
const panel = document.getElementById("dynamicPanel");
if (panel) {{
  panel.innerHTML = "";
  const heading = document.createElement("h2");
  heading.textContent = "Builder Upgrades";
  panel.appendChild(heading);
  const list = document.createElement("ul");
  for (const hint of {}) {{
    const item = document.createElement("li");
    item.textContent = hint;
    list.appendChild(item);
  }}
  panel.appendChild(list);
}}
const button = document.getElementById("primaryAction");
if (button) {{
  button.addEventListener("click", () => {{
    alert("Velunor Tailwind starter ready for " + appName + ".");
  }});
}}
)T",
                                           jsonString(name),
                                           base::json::write(OJson::array({
                                               "Rename the starter content for your " + type + ".",
                                               "Use the Vite and Tailwind source in src/ for the real build.",
                                               "Use components.json and the ui/ primitives as a shadcn-style foundation.",
                                               "Drop downloaded brand images into assets/images or public and wire them "
                                               "into the React app.",
                                           }))));
  f.emplace_back("README.md", fmt::format(R"T(# {}

This starter was scaffolded by Velunor AI.

- Type: {}

## Files

- index.html / preview.css / preview.js: instant browser preview
- src/: the React source
- components.json: shadcn-style component configuration
- tailwind.config.js and postcss.config.js: Tailwind setup
- package.json: scripts and dependencies

## Quick start

1. Open index.html in the Velunor preview.
2. Use the React source in src/ for the real app.
3. Run npm install for the full Vite and Tailwind app.
4. Use the Velunor download tools to pull assets into assets/images or public.
)T",
                                          name, type));
  f.emplace_back("package.json", buildStarterPackageJSON(name));
  f.emplace_back("vite.config.ts", R"T(import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import path from "node:path";

// index.html doubles as a preview that needs no build: the React app replaces its #root, and
// Vite leaves out the preview's own style and script.
const withoutPreviewShell = {
  name: "velunor-without-preview-shell",
  transformIndexHtml: {
    order: "pre" as const,
    handler: (html: string) =>
      html
        .replace(/\s*<link rel="stylesheet" href="\.\/preview\.css">/, "")
        .replace(/\s*<script src="\.\/preview\.js"><\/script>/, ""),
  },
};

export default defineConfig({
  // Relative asset paths: the built page works from any folder it is served from.
  base: "./",
  plugins: [react(), withoutPreviewShell],
  resolve: {
    alias: {
      "@": path.resolve(__dirname, "./src"),
    },
  },
});
)T");
  f.emplace_back("tsconfig.json", R"T({
  "compilerOptions": {
    "target": "ES2020",
    "useDefineForClassFields": true,
    "lib": ["DOM", "DOM.Iterable", "ES2020"],
    "allowJs": false,
    "skipLibCheck": true,
    "esModuleInterop": true,
    "allowSyntheticDefaultImports": true,
    "strict": true,
    "forceConsistentCasingInFileNames": true,
    "module": "ESNext",
    "moduleResolution": "Node",
    "resolveJsonModule": true,
    "isolatedModules": true,
    "noEmit": true,
    "jsx": "react-jsx",
    "baseUrl": ".",
    "paths": {
      "@/*": ["./src/*"]
    }
  },
  "include": ["src"],
  "references": []
}
)T");
  f.emplace_back("components.json", R"T({
  "$schema": "https://ui.shadcn.com/schema.json",
  "style": "new-york",
  "rsc": false,
  "tsx": true,
  "tailwind": {
    "config": "tailwind.config.js",
    "css": "src/index.css",
    "baseColor": "neutral",
    "cssVariables": true
  },
  "aliases": {
    "components": "@/components",
    "ui": "@/components/ui",
    "utils": "@/lib/utils"
  }
}
)T");
  f.emplace_back("postcss.config.js", R"T(export default {
  plugins: {
    tailwindcss: {},
    autoprefixer: {},
  },
};
)T");
  f.emplace_back("tailwind.config.js", R"T(/** @type {import('tailwindcss').Config} */
export default {
  darkMode: "class",
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        border: "hsl(var(--border))",
        input: "hsl(var(--input))",
        ring: "hsl(var(--ring))",
        background: "hsl(var(--background))",
        foreground: "hsl(var(--foreground))",
        primary: { DEFAULT: "hsl(var(--primary))", foreground: "hsl(var(--primary-foreground))" },
        secondary: { DEFAULT: "hsl(var(--secondary))", foreground: "hsl(var(--secondary-foreground))" },
        muted: { DEFAULT: "hsl(var(--muted))", foreground: "hsl(var(--muted-foreground))" },
        card: { DEFAULT: "hsl(var(--card))", foreground: "hsl(var(--card-foreground))" },
      },
      borderRadius: {
        xl: "1rem",
        "2xl": "1.5rem",
      },
    },
  },
  plugins: [],
};
)T");
  f.emplace_back("src/main.tsx", R"T(import React from "react";
import ReactDOM from "react-dom/client";
import App from "./App";
import "./index.css";

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
)T");
  f.emplace_back("src/App.tsx", buildStarterAppTSX(title, description, type));
  f.emplace_back("src/index.css", fmt::format(R"T(@tailwind base;
@tailwind components;
@tailwind utilities;

:root {{
  --background: 210 100% 99%;
  --foreground: 222.2 47.4% 11.2%;
  --card: 0 0% 100%;
  --card-foreground: 222.2 47.4% 11.2%;
  --primary: 199 89% 48%;
  --primary-foreground: 210 40% 98%;
  --secondary: 210 40% 96.1%;
  --secondary-foreground: 222.2 47.4% 11.2%;
  --muted: 210 40% 96.1%;
  --muted-foreground: 215.4 16.3% 46.9%;
  --border: 214.3 31.8% 91.4%;
  --input: 214.3 31.8% 91.4%;
  --ring: 199 89% 48%;
  --accent-brand: {};
}}

* {{
  box-sizing: border-box;
}}

body {{
  margin: 0;
  font-family: "Segoe UI", system-ui, sans-serif;
  background: hsl(var(--background));
  color: hsl(var(--foreground));
}}
)T",
                                              accent));
  f.emplace_back("src/lib/utils.ts", R"T(export function cn(...classes: Array<string | false | null | undefined>) {
  return classes.filter(Boolean).join(" ");
}
)T");
  f.emplace_back("src/components/ui/button.tsx", R"T(import * as React from "react";
import { cn } from "@/lib/utils";

type ButtonProps = React.ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "default" | "secondary";
};

const variants = {
  default: "bg-sky-500 text-white shadow-lg shadow-sky-500/25 hover:bg-sky-600",
  secondary: "bg-slate-100 text-slate-900 hover:bg-slate-200",
};

export function Button({ className, variant = "default", ...props }: ButtonProps) {
  return (
    <button
      className={cn("inline-flex items-center justify-center rounded-full px-5 py-2.5 text-sm font-semibold transition", variants[variant], className)}
      {...props}
    />
  );
}
)T");
  f.emplace_back("src/components/ui/card.tsx", R"T(import * as React from "react";
import { cn } from "@/lib/utils";

type DivProps = React.HTMLAttributes<HTMLDivElement>;

export function Card({ className, ...props }: DivProps) {
  return (
    <div
      className={cn("rounded-[28px] border border-slate-200/70 bg-white/85 shadow-xl shadow-slate-900/5 backdrop-blur", className)}
      {...props}
    />
  );
}

export function CardHeader({ className, ...props }: DivProps) {
  return <div className={cn("flex flex-col gap-3 p-8", className)} {...props} />;
}

export function CardTitle({ className, ...props }: React.HTMLAttributes<HTMLHeadingElement>) {
  return <h2 className={cn("font-semibold tracking-tight", className)} {...props} />;
}

export function CardDescription({ className, ...props }: React.HTMLAttributes<HTMLParagraphElement>) {
  return <p className={cn("text-slate-600", className)} {...props} />;
}

export function CardContent({ className, ...props }: DivProps) {
  return <div className={cn("px-8 pb-8", className)} {...props} />;
}
)T");
  f.emplace_back("src/components/ui/badge.tsx", R"T(import * as React from "react";
import { cn } from "@/lib/utils";

export function Badge({ className, ...props }: React.HTMLAttributes<HTMLSpanElement>) {
  return (
    <span
      className={cn("inline-flex items-center rounded-full border border-slate-200 px-3 py-1 text-xs font-medium", className)}
      {...props}
    />
  );
}
)T");
  return f;
}

class webAppStarterTool : public Tool {
 public:
  explicit webAppStarterTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "scaffold_web_app"; }
  std::string Description() const override {
    return fmt::format(
        "Scaffold a ready-to-edit React web app bundle in {} with Vite, Tailwind, and shadcn-style UI primitives, plus a "
        "browser preview shell so the result is immediately viewable.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"outputDir", "string", "Folder where the web app starter should be created."},
                         {"name", "string", "Project name."},
                         {"type", "string", "Starter type: landing-page, dashboard, or app."},
                         {"title", "string", "Visible page title."},
                         {"description", "string", "Short hero description or app summary."},
                         {"accent", "string", "Optional accent color like #0ea5e9."}},
                        {"outputDir", "name"});
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string name = valueOr(args, "name", "");
    if (name.empty()) return base::fail("name is required", base::ErrorKind::InvalidArgument);
    std::string title = valueOr(args, "title", name);
    std::string description =
        valueOr(args, "description", "Built with Velunor AI using a modern Tailwind and shadcn-inspired foundation.");
    std::string type = valueOr(args, "type", "app");
    std::string accent = valueOr(args, "accent", "#0ea5e9");
    auto dir = resolvePath(policy, textArg(args, "outputDir"));
    if (!dir) return base::fail(dir.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create starter directory"));
    if (auto r = files->makeDirs(*dir); !r) return base::fail(r.error().wrap("create starter directory"));
    OJson written = OJson::array();
    if (auto r = writeAll(*files, *dir, webAppFiles(name, title, description, type, accent), "create starter directory",
                          written);
        !r)
      return base::fail(r.error());
    std::string kind = base::toLowerAscii(base::trim(type));
    return ToolResult{OJson{{"path", *dir}, {"type", kind}, {"files", written}},
                      fmt::format("Scaffolded {} web starter in {}.", type, *dir)};
  }

 private:
  FileAccessPolicy policy;
};

// The package id's parts become folders: none may be empty, "." or "..", or hold a separator or NUL.
base::Result<std::vector<std::string>> packageParts(const std::string& id) {
  auto parts = base::split(id, ".");
  for (const auto& p : parts) {
    if (p.empty() || p == "." || p == ".." || p.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
      return base::fail(fmt::format("packageId {} must be dot-separated names without path separators", base::quote(id)),
                        base::ErrorKind::InvalidArgument);
  }
  return parts;
}

class webviewAppStarterTool : public Tool {
 public:
  explicit webviewAppStarterTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "scaffold_webview_app"; }
  std::string Description() const override {
    return fmt::format(
        "Scaffold an Android WebView app bundle in {} for a website URL, so Velunor can turn a website into an app "
        "project the user can open in Android Studio and build into an APK.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"outputDir", "string", "Folder where the Android WebView app project should be created."},
         {"appName", "string", "Display name for the app."},
         {"websiteUrl", "string", "The website URL the app should open inside the WebView."},
         {"packageId", "string", "Android package id like com.user.myapp. Defaults to com.velunor.webviewapp."},
         {"themeColor", "string", "Optional theme color hex like #0ea5e9."},
         {"orientation", "string", "Optional orientation: portrait, landscape, or unspecified."}},
        {"outputDir", "appName", "websiteUrl"});
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string appName = base::trim(valueOr(args, "appName", ""));
    if (appName.empty()) return base::fail("appName is required", base::ErrorKind::InvalidArgument);
    std::string url = base::trim(valueOr(args, "websiteUrl", ""));
    if (url.empty()) return base::fail("websiteUrl is required", base::ErrorKind::InvalidArgument);
    if (url.find("://") == std::string::npos) url = "https://" + url;
    std::string packageId = valueOr(args, "packageId", "com.velunor.webviewapp");
    std::string theme = valueOr(args, "themeColor", "#0ea5e9");
    std::string orientation = base::toLowerAscii(base::trim(textArg(args, "orientation")));
    if (orientation != "portrait" && orientation != "landscape") orientation = "unspecified";
    // Refused before anything is written.
    auto parts = packageParts(packageId);
    if (!parts) return base::fail(parts.error());
    auto dir = resolvePath(policy, textArg(args, "outputDir"));
    if (!dir) return base::fail(dir.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create webview app directory"));
    if (auto r = files->makeDirs(*dir); !r) return base::fail(r.error().wrap("create webview app directory"));

    Files f;
    f.emplace_back("app/proguard-rules.pro", "");
    f.emplace_back("README.md", fmt::format(R"T(# {}

This Android WebView app starter was scaffolded by Velunor AI.

- Website: {}
- Package id: {}

## Build an APK

Open this folder in Android Studio and choose Build > Build Bundle(s) / APK(s) > Build APK(s), or run
./gradlew assembleDebug from a terminal.

When the final domain changes, update app/src/main/res/values/strings.xml.
)T",
                                            appName, url, packageId));
    f.emplace_back("settings.gradle.kts", fmt::format(R"T(pluginManagement {{
    repositories {{
        google()
        mavenCentral()
        gradlePluginPortal()
    }}
}}
dependencyResolutionManagement {{
    repositoriesMode.set(RepositoriesMode.FAIL_ON_PROJECT_REPOS)
    repositories {{
        google()
        mavenCentral()
    }}
}}
rootProject.name = {}
include(":app")
)T",
                                                      kotlinStringLiteral(appName)));
    f.emplace_back("build.gradle.kts", R"T(plugins {
    id("com.android.application") version "8.5.2" apply false
    id("org.jetbrains.kotlin.android") version "1.9.24" apply false
}
)T");
    f.emplace_back("gradle.properties", R"T(org.gradle.jvmargs=-Xmx2048m -Dfile.encoding=UTF-8
android.useAndroidX=true
kotlin.code.style=official
android.nonTransitiveRClass=true
)T");
    f.emplace_back("app/build.gradle.kts", fmt::format(R"T(plugins {{
    id("com.android.application")
    id("org.jetbrains.kotlin.android")
}}

android {{
    namespace = {0}
    compileSdk = 35

    defaultConfig {{
        applicationId = {0}
        minSdk = 24
        targetSdk = 35
        versionCode = 1
        versionName = "1.0"
        testInstrumentationRunner = "androidx.test.runner.AndroidJUnitRunner"
    }}

    buildTypes {{
        release {{
            isMinifyEnabled = false
            proguardFiles(getDefaultProguardFile("proguard-android-optimize.txt"), "proguard-rules.pro")
        }}
    }}
    compileOptions {{
        sourceCompatibility = JavaVersion.VERSION_17
        targetCompatibility = JavaVersion.VERSION_17
    }}
    kotlinOptions {{
        jvmTarget = "17"
    }}
}}

dependencies {{
    implementation("androidx.core:core-ktx:1.13.1")
    implementation("androidx.appcompat:appcompat:1.7.0")
    implementation("com.google.android.material:material:1.12.0")
    implementation("androidx.activity:activity-ktx:1.9.0")
    implementation("androidx.constraintlayout:constraintlayout:2.1.4")
}}
)T",
                                                       kotlinStringLiteral(packageId)));
    f.emplace_back("app/src/main/AndroidManifest.xml", buildWebviewManifest(packageId, orientation));
    f.emplace_back("app/src/main/res/values/strings.xml", buildWebviewStrings(appName, url));
    f.emplace_back("app/src/main/res/values/colors.xml", fmt::format(R"T(<?xml version="1.0" encoding="utf-8"?>
<resources>
    <color name="theme_primary">{0}</color>
    <color name="theme_primary_dark">{0}</color>
    <color name="theme_surface">#FFFFFF</color>
</resources>
)T",
                                                                     theme));
    f.emplace_back("app/src/main/res/values/themes.xml", R"T(<?xml version="1.0" encoding="utf-8"?>
<resources xmlns:tools="http://schemas.android.com/tools">
    <style name="Theme.VelunorWebView" parent="Theme.Material3.Light.NoActionBar">
        <item name="colorPrimary">@color/theme_primary</item>
        <item name="colorPrimaryContainer">@color/theme_primary</item>
        <item name="android:statusBarColor">@color/theme_primary_dark</item>
    </style>
</resources>
)T");
    f.emplace_back("app/src/main/res/layout/activity_main.xml", R"T(<?xml version="1.0" encoding="utf-8"?>
<androidx.constraintlayout.widget.ConstraintLayout xmlns:android="http://schemas.android.com/apk/res/android"
    xmlns:app="http://schemas.android.com/apk/res-auto"
    android:layout_width="match_parent"
    android:layout_height="match_parent">

    <WebView
        android:id="@+id/webView"
        android:layout_width="0dp"
        android:layout_height="0dp"
        app:layout_constraintBottom_toBottomOf="parent"
        app:layout_constraintEnd_toEndOf="parent"
        app:layout_constraintStart_toStartOf="parent"
        app:layout_constraintTop_toTopOf="parent" />
</androidx.constraintlayout.widget.ConstraintLayout>
)T");
    f.emplace_back("app/src/main/java/" + base::join(*parts, "/") + "/MainActivity.kt",
                   fmt::format(R"T(package {}

import android.os.Bundle
import android.webkit.WebChromeClient
import android.webkit.WebResourceRequest
import android.webkit.WebSettings
import android.webkit.WebView
import android.webkit.WebViewClient
import androidx.activity.OnBackPressedCallback
import androidx.appcompat.app.AppCompatActivity

class MainActivity : AppCompatActivity() {{
    private lateinit var webView: WebView

    override fun onCreate(savedInstanceState: Bundle?) {{
        super.onCreate(savedInstanceState)
        setContentView(R.layout.activity_main)
        webView = findViewById(R.id.webView)
        webView.webChromeClient = WebChromeClient()
        webView.webViewClient = object : WebViewClient() {{
            override fun shouldOverrideUrlLoading(view: WebView?, request: WebResourceRequest?): Boolean = false
        }}
        with(webView.settings) {{
            javaScriptEnabled = true
            domStorageEnabled = true
            cacheMode = WebSettings.LOAD_DEFAULT
            loadsImagesAutomatically = true
            mixedContentMode = WebSettings.MIXED_CONTENT_COMPATIBILITY_MODE
        }}
        if (savedInstanceState != null) {{
            webView.restoreState(savedInstanceState)
        }} else {{
            webView.loadUrl(getString(R.string.start_url))
        }}
        onBackPressedDispatcher.addCallback(this, object : OnBackPressedCallback(true) {{
            override fun handleOnBackPressed() {{
                if (webView.canGoBack()) {{
                    webView.goBack()
                }} else {{
                    isEnabled = false
                    onBackPressedDispatcher.onBackPressed()
                }}
            }}
        }})
    }}

    override fun onSaveInstanceState(outState: Bundle) {{
        super.onSaveInstanceState(outState)
        webView.saveState(outState)
    }}
}}
)T",
                               packageId));
    OJson written = OJson::array();
    if (auto r = writeAll(*files, *dir, f, "create webview app subdirectory", written); !r) return base::fail(r.error());
    return ToolResult{OJson{{"path", *dir}, {"appName", appName}, {"websiteUrl", url}, {"packageId", packageId}, {"files", written}},
                      fmt::format("Scaffolded Android WebView app project in {} for {}.", *dir, url)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewWebAppStarterTool(const FileAccessPolicy& p) { return std::make_shared<webAppStarterTool>(p); }
std::shared_ptr<Tool> NewWebviewAppStarterTool(const FileAccessPolicy& p) { return std::make_shared<webviewAppStarterTool>(p); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"scaffold_web_app", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewWebAppStarterTool(s.Policy); }});
  catalogue.add({"scaffold_webview_app", ToolGroup::Workspace, [](const ToolSupplies& s) { return NewWebviewAppStarterTool(s.Policy); }});
}

}  // namespace velunor::tools
