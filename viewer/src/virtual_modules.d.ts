// Modules the build makes (vite.config.ts).
declare module "virtual:stackable-items" {
  /** The stackable item ids as base-36 range text ("2,4,1,1,1.1,..."). */
  const text: string;
  export default text;
}
