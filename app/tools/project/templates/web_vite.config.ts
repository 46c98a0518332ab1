import { defineConfig } from "vite";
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
