export * from "./bates";
