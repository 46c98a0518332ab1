import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { highlightLanguages } from "./tools/highlight-languages";

// The development server stands in for the embedded files; the program's development mode
// answers the API on port 3001.
const backend = "http://127.0.0.1:3001";
// The build passes the program's version (cmake/web_app.cmake); the development server has none.
process.env.VITE_VELUNOR_VERSION ??= "dev";

export default defineConfig({
  plugins: [react(), highlightLanguages()],
  server: {
    port: 5173,
    strictPort: true,
    proxy: {
      "/api": { target: backend, changeOrigin: false },
      "/auth": { target: backend, changeOrigin: false },
      "/velunor": { target: backend, changeOrigin: false },
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The bundle is served from the program itself, so large chunks cost no download.
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The suite runs beside the native tests and on small CI machines: a first import of a large
    // renderer (the typesetter, the diagrams) takes seconds there. A test waits for its state; the
    // limit is only for one that hangs.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
