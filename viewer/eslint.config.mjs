// The viewer's lint: ESLint's recommended rules with typescript-eslint's, type-aware over the page's
// sources; the unit tests, which the page's tsconfig leaves out, get the rules that need no types.
import js from "@eslint/js";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "tests/browser/", "tools/"] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
  },
  {
    files: ["tests/**", "*.config.*"],
    ...tseslint.configs.disableTypeChecked,
  },
  {
    // Served as it is, before the page's bundle: a plain script of the browser's.
    files: ["public/**"],
    ...tseslint.configs.disableTypeChecked,
    languageOptions: {
      parserOptions: { projectService: false },
      globals: { window: "readonly", location: "readonly", fetch: "readonly", URLSearchParams: "readonly" },
    },
  },
);
