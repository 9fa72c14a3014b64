{
  "extends": "./tsconfig.base.json",
  "compilerOptions": {
    "outDir": "./out-tsc/app",
    "types": [],
    "paths": {
      "@app/*": ["src/app/*"], // application code
      "@env": ["src/environments/environment.ts"],
    },
  },
  "files": [
    "src/main.ts",
  ],
  "include": ["src/**/*.d.ts"], /* declarations only */
}
