// Vite turns an import with "?url" into the built file's address.
declare module "*?url" {
  const url: string;
  export default url;
}
