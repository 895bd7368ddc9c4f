import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

export default defineConfig([
  {
    files: ['src/**/*.{ts,tsx}', 'tests/**/*.ts'],
    extends: [js.configs.recommended, tseslint.configs.recommendedTypeChecked, reactHooks.configs.flat.recommended],
    languageOptions: {
      // Types come from the same tsconfig.json that `tsc` checks.
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // antd waits for a promise its handlers return (Popconfirm keeps Yes loading), though it types them void.
      '@typescript-eslint/no-misused-promises': ['error', { checksVoidReturn: { attributes: false } }],
      // These effects set state on purpose: reset an editor as it opens, clear a list before its fetch, start a check.
      'react-hooks/set-state-in-effect': 'off',
    },
  },
  {
    files: ['src/**/*.test.{ts,tsx}', 'src/testing/**', 'tests/**'],
    rules: {
      // Fakes of native calls are async functions that answer at once.
      '@typescript-eslint/require-await': 'off',
      // The native side rejects with its error text, not an Error, and the fakes do as it does.
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      '@typescript-eslint/only-throw-error': 'off',
      // vitest types its asymmetric matchers (expect.any, expect.stringMatching) as any.
      '@typescript-eslint/no-unsafe-assignment': 'off',
      // A session's event callback is made before the session it forwards to.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
    },
  },
]);
